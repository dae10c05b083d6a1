/*
 * Cuts the suffix off a stream path to get the file, then tests or removes the mark attributes on
 * it. Both operations walk the same name table, so whatever makes the stream exist is also what
 * deletion removes. A path that names no stream reads as absent in the test and throws ENOENT in
 * the deletion.
 */
#include "platform/zone_identifier.h"

#include <sys/xattr.h>

#include <cerrno>
#include <stdexcept>
#include <system_error>

namespace qv::win {
namespace {

constexpr const char* kMarkAttributes[] = {"user.xdg.origin.url", "user.xdg.referrer.url"};

// The file a stream path names; a path without the stream suffix names no stream.
bool file_of(const std::string& stream_path, std::string& file) {
  const std::string suffix = ZONE_IDENTIFIER_SUFFIX;
  // The <= also turns down a bare suffix, which would leave an empty file name.
  if (stream_path.size() <= suffix.size() ||
      stream_path.compare(stream_path.size() - suffix.size(), suffix.size(), suffix) != 0) {
    return false;
  }
  file = stream_path.substr(0, stream_path.size() - suffix.size());
  return true;
}

class XattrZoneIdentifier final : public ZoneIdentifier {
 public:
  bool stream_exists(const std::string& stream_path) override {
    std::string file;
    if (!file_of(stream_path, file)) return false;
    for (const char* name : kMarkAttributes) {
      // Size 0 asks only for the value's length, so an attribute with an empty value still counts.
      if (::lgetxattr(file.c_str(), name, nullptr, 0) >= 0) return true;
    }
    return false;
  }

  void delete_stream(const std::string& stream_path) override {
    std::string file;
    if (!file_of(stream_path, file)) throw std::system_error(ENOENT, std::generic_category(), "no stream");
    bool removed = false;
    for (const char* name : kMarkAttributes) {
      if (::lremovexattr(file.c_str(), name) == 0) {
        removed = true;
      } else if (errno != ENODATA) {
        throw std::system_error(errno, std::generic_category(), "download mark");
      }
    }
    if (!removed) throw std::system_error(ENOENT, std::generic_category(), "no download mark");
  }
};

}  // namespace

template <>
std::atomic<ZoneIdentifier*>& override_slot<ZoneIdentifier>() {
  static std::atomic<ZoneIdentifier*> slot{nullptr};
  return slot;
}

template <>
ZoneIdentifier& default_impl<ZoneIdentifier>() {
  return make_default<ZoneIdentifier, XattrZoneIdentifier>();
}

}  // namespace qv::win
