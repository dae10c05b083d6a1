#pragma once
// A default browser for tests: records each address it is asked to open and starts nothing.
// Put it in place with qv::win::ScopedBrowserOverride.
#include <mutex>
#include <string>
#include <vector>

#include "platform/browser.h"

namespace qv::test {

class RecordingBrowser : public qv::win::Browser {
 public:
  void open(const std::string& url) override {
    std::lock_guard<std::mutex> lock(mu_);
    urls_.push_back(url);
  }
  std::vector<std::string> urls() const {
    std::lock_guard<std::mutex> lock(mu_);
    return urls_;
  }

 private:
  mutable std::mutex mu_;
  std::vector<std::string> urls_;
};

}  // namespace qv::test
