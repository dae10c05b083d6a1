#pragma once
// The real download-mark layer with failures on demand: deleting the stream of a chosen file
// fails as a locked or protected file would; every call is recorded.
#include <cerrno>
#include <mutex>
#include <set>
#include <string>
#include <system_error>
#include <vector>

#include "platform/zone_identifier.h"

namespace qv::test {

class FailingZoneIdentifier : public qv::win::ZoneIdentifier {
 public:
  std::set<std::string> fail_delete_of;  // stream paths

  bool stream_exists(const std::string& stream_path) override {
    record("exists " + stream_path);
    return qv::win::default_impl<qv::win::ZoneIdentifier>().stream_exists(stream_path);
  }
  void delete_stream(const std::string& stream_path) override {
    record("delete " + stream_path);
    if (fail_delete_of.count(stream_path)) throw std::system_error(EACCES, std::generic_category(), "locked");
    qv::win::default_impl<qv::win::ZoneIdentifier>().delete_stream(stream_path);
  }
  std::vector<std::string> calls() const {
    std::lock_guard lock(mu_);
    return calls_;
  }

 private:
  void record(const std::string& c) {
    std::lock_guard lock(mu_);
    calls_.push_back(c);
  }
  mutable std::mutex mu_;
  std::vector<std::string> calls_;
};

}  // namespace qv::test
