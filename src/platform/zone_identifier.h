#pragma once
// The download mark ("<file>:Zone.Identifier" stream on NTFS) as the download-origin extended
// attributes browsers and unpackers write on Linux: user.xdg.origin.url and user.xdg.referrer.url.
// The stream "exists" when the file holds either; deleting it removes both and keeps every other
// attribute. Links are never followed and no file is ever unlinked.
#include <atomic>
#include <string>

#include "platform/stand_in.h"

namespace qv::win {

inline constexpr const char* ZONE_IDENTIFIER_SUFFIX = ":Zone.Identifier";

class ZoneIdentifier {
 public:
  virtual ~ZoneIdentifier() = default;
  // `stream_path` is the file's path followed by ":Zone.Identifier". Never throws; any error
  // reads as "no stream".
  virtual bool stream_exists(const std::string& stream_path) = 0;
  // Throws std::system_error when the stream is absent or cannot be removed.
  virtual void delete_stream(const std::string& stream_path) = 0;
};

template <>
std::atomic<ZoneIdentifier*>& override_slot<ZoneIdentifier>();
template <>
ZoneIdentifier& default_impl<ZoneIdentifier>();
using ScopedZoneIdentifierOverride = ScopedOverride<ZoneIdentifier>;

}  // namespace qv::win
