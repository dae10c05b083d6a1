#pragma once
// A display of a test's own (Xvfb, 1280x1024) with openbox managing it, so that focus changes
// meet no other test. Throws std::runtime_error when the server or the manager does not start.
#include <sys/types.h>

#include <string>

namespace qv::test {

class ManagedDisplay {
 public:
  ManagedDisplay();
  ~ManagedDisplay();
  ManagedDisplay(const ManagedDisplay&) = delete;
  ManagedDisplay& operator=(const ManagedDisplay&) = delete;

  const std::string& name() const { return name_; }

 private:
  void stop();
  pid_t xvfb_ = -1;
  pid_t openbox_ = -1;
  std::string name_;
};

}  // namespace qv::test
