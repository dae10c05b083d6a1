#include <gtest/gtest.h>

#include <future>
#include <mutex>
#include <stdexcept>

#include "display_reader/chat_ocr_reader.h"
#include "platform/screen_grab.h"

namespace {

using qv::json;
using qv::display_reader::Image;
using qv::display_reader::ScreenChatOcrReader;
using Lines = std::vector<std::string>;

const json kRegion = {{"x", 10}, {"y", 20}, {"w", 300}, {"h", 60}};

// A chat box the test scripts: the frame (a flat grey whose level changes the digest) and the
// lines recognition finds in it.
class ChatBox {
 public:
  ChatBox()
      : reader([this](const Image&) { return recognise(); },
               [this](const qv::CaptureRegion&) -> std::optional<Image> {
                 std::lock_guard lock(mutex_);
                 return Image{300, 60, 3, std::vector<uint8_t>(300 * 60 * 3, static_cast<uint8_t>(16 * (frame_ % 16)))};
               }) {}

  // A new frame showing `lines`.
  void show(Lines lines) {
    std::lock_guard lock(mutex_);
    ++frame_;
    lines_ = std::move(lines);
  }
  Lines scan(bool force_all = false, int64_t max_lines = 4) {
    return reader.scan_region(kRegion, {.force_all = force_all, .max_lines = max_lines});
  }
  Lines show_and_scan(Lines lines) {
    show(std::move(lines));
    return scan();
  }
  int recognitions() const {
    std::lock_guard lock(mutex_);
    return recognitions_;
  }

  std::function<void()> during_recognition;
  std::atomic<bool> recognition_throws{false};
  ScreenChatOcrReader reader;

 private:
  Lines recognise() {
    {
      std::lock_guard lock(mutex_);
      ++recognitions_;
    }
    if (during_recognition) during_recognition();
    if (recognition_throws.load()) throw std::runtime_error("ocr failed");
    std::lock_guard lock(mutex_);
    return lines_;
  }

  mutable std::mutex mutex_;
  int frame_ = 0;
  int recognitions_ = 0;
  Lines lines_;
};

std::string chat(const std::string& message) { return "[ALL] Nova: " + message; }

// Short signatures that neither contain one another nor take part in the similarity test.
std::string filler(int i) { return std::string("q") + char('a' + i / 26) + char('a' + i % 26); }

TEST(ScreenChatReader, UnchangedFramesSkipRecognitionUnlessForced) {
  ChatBox box;
  box.show({chat("rush b now"), chat("save guns")});
  EXPECT_EQ(box.scan(), (Lines{chat("rush b now"), chat("save guns")}));  // a new reader reads at once
  EXPECT_EQ(box.scan(), Lines{});
  EXPECT_EQ(box.recognitions(), 1);

  // Forced: recognised again; all known, so only the last recognised line.
  EXPECT_EQ(box.scan(true), Lines{chat("save guns")});
  EXPECT_EQ(box.recognitions(), 2);
  box.show({});
  EXPECT_EQ(box.scan(true), Lines{});

  box.reader.reset();  // the first scan after a reset reads even an unchanged frame
  box.show({chat("rush b now")});
  EXPECT_EQ(box.scan(), Lines{chat("rush b now")});
  EXPECT_EQ(box.scan(), Lines{});
  box.reader.reset();
  EXPECT_EQ(box.scan(), Lines{chat("rush b now")});
}

TEST(ScreenChatReader, ReturnsTheNewestLinesAndRecordsAll) {
  ChatBox box;
  Lines six;
  for (const char* m : {"one alpha", "two bravo", "three charlie", "four delta", "five echo", "six foxtrot"}) {
    six.push_back(chat(m));
  }
  EXPECT_EQ(box.show_and_scan(six), Lines(six.begin() + 2, six.end()));
  EXPECT_EQ(box.show_and_scan(six), Lines{});
  EXPECT_EQ(box.scan(true), Lines{six.back()});

  for (int64_t max_lines : {0, -3}) {
    box.show({chat("kilo " + std::to_string(max_lines)), chat("lima " + std::to_string(max_lines))});
    EXPECT_EQ(box.scan(false, max_lines), Lines{chat("lima " + std::to_string(max_lines))}) << max_lines;
  }
}

TEST(ScreenChatReader, RepeatsAndOtherPlayersSayingTheSameAreSeen) {
  ChatBox box;
  // The filter keeps one of two equal lines of a frame; the history keeps the second apart
  // when recognition reports it in another form.
  EXPECT_EQ(box.show_and_scan({"[TEAM] Ahmet: flank left", "[ALL] Nova: flank left", "Ece: Flank left!"}),
            Lines{"[TEAM] Ahmet: flank left"});
  EXPECT_EQ(box.show_and_scan({"[TEAM] Ece: flank left"}), Lines{});
}

TEST(ScreenChatReader, SeenRuleContainmentAndSimilarity) {
  struct Case {
    std::string stored;
    std::string next;
    bool seen;
  };
  const std::vector<Case> cases = {
      {"nice shot", "shot", true},      // inside a recent line
      {"nice shot", "nice", false},     // a word that recurs on its own
      {"ab cd", "ab", false},           // too short for containment
      {"shot", "nice shot", false},     // only the new one inside an old one counts
      {"rushing b", "rushing a", true},  // 16/18
      {"rotate to a main", "rotate to b main", true},  // 30/32
      {"enemy flank mid", "enemy flank left", false},  // 24/31
      {"abcdefg", "abcdefh", false},                   // seven characters: no similarity test
      {"abcdefghij", "abcdefghxy", true},              // exactly 0.8
  };
  for (const auto& c : cases) {
    ChatBox box;
    ASSERT_EQ(box.show_and_scan({chat(c.stored)}), Lines{chat(c.stored)});
    EXPECT_EQ(box.show_and_scan({chat(c.next)}).empty(), c.seen) << c.stored << " / " << c.next;
  }
}

TEST(ScreenChatReader, ContainmentLooksAtTheNewestTenSimilarityAtTheNewestForty) {
  ChatBox box;
  box.show_and_scan({chat("alpha beta gamma")});
  Lines fill;
  for (int i = 0; i < 10; ++i) fill.push_back(chat(filler(i)));
  box.show_and_scan(fill);  // "alpha beta gamma" is now the 11th newest
  EXPECT_EQ(box.show_and_scan({chat("beta gamma")}), Lines{chat("beta gamma")});
  // "beta gamma" is newest now; 12th: still similar within 40.
  EXPECT_EQ(box.show_and_scan({chat("alpha beta gamm")}), Lines{});
  fill.clear();
  for (int i = 10; i < 38; ++i) fill.push_back(chat(filler(i)));
  box.show_and_scan(fill);  // the 40th newest: still in the similarity window
  EXPECT_EQ(box.show_and_scan({chat("alpha beta gamm")}), Lines{});
  box.show_and_scan({chat(filler(38))});  // the 41st
  EXPECT_EQ(box.show_and_scan({chat("alpha beta gamm")}), Lines{chat("alpha beta gamm")});
}

TEST(ScreenChatReader, HistoryIsCutToItsNewestSixtyAfterAPass) {
  ChatBox box;
  Lines sixty;
  for (int i = 0; i < 60; ++i) sixty.push_back(chat(filler(i)));
  EXPECT_EQ(box.show_and_scan(sixty).size(), 4u);
  EXPECT_EQ(box.show_and_scan({chat(filler(0))}), Lines{});  // exactly 60: nothing dropped
  EXPECT_EQ(box.show_and_scan({chat(filler(60))}), Lines{chat(filler(60))});  // 61: the oldest goes
  EXPECT_EQ(box.show_and_scan({chat(filler(0))}), Lines{chat(filler(0))});  // new again
  EXPECT_EQ(box.show_and_scan({chat(filler(30))}), Lines{});
}

TEST(ScreenChatReader, NoFrameMeansNoLinesAndNoStateChange) {
  int grabs = 0;
  ScreenChatOcrReader throwing([](const Image&) -> Lines { throw std::logic_error("not reached"); },
                               [&](const qv::CaptureRegion&) -> std::optional<Image> {
                                 ++grabs;
                                 throw std::runtime_error("grab failed");
                               });
  EXPECT_EQ(throwing.scan_region(kRegion), Lines{});
  EXPECT_EQ(throwing.scan_region(nullptr), Lines{});
  EXPECT_EQ(throwing.scan_region({{"x", 0}, {"y", 0}, {"w", 23}, {"h", 16}}), Lines{});
  EXPECT_EQ(grabs, 1);  // neither a null nor an unusable region reaches the grab

  ScreenChatOcrReader none([](const Image&) -> Lines { throw std::logic_error("not reached"); },
                           [](const qv::CaptureRegion&) -> std::optional<Image> { return std::nullopt; });
  EXPECT_EQ(none.scan_region(kRegion, {.force_all = true}), Lines{});

  // A grab function's malformed image is an error of the digest, which reaches the caller.
  ScreenChatOcrReader malformed({}, [](const qv::CaptureRegion&) -> std::optional<Image> { return Image{4, 4, 3, {1}}; });
  EXPECT_THROW(malformed.scan_region(kRegion), std::invalid_argument);
}

class AbsentGrabber : public qv::win::ScreenGrabber {
 public:
  bool loaded() const override { return false; }
  std::unique_ptr<qv::win::ScreenGrabInstance> open() override { throw std::logic_error("not loaded"); }
};

TEST(ScreenChatReader, WithoutGrabberEveryCaptureIsAbsent) {
  AbsentGrabber absent;
  qv::win::ScopedScreenGrabberOverride scope(absent);
  ScreenChatOcrReader reader([](const Image&) -> Lines { throw std::logic_error("not reached"); });
  EXPECT_EQ(reader.capture_region_image(kRegion), std::nullopt);
  EXPECT_EQ(reader.scan_region(kRegion, {.force_all = true}), Lines{});
}

TEST(ScreenChatReader, FailedRecognitionKeepsTheFramesDigest) {
  ChatBox box;
  box.show({chat("hold the site")});
  box.recognition_throws = true;
  EXPECT_THROW(box.scan(), std::runtime_error);
  box.recognition_throws = false;
  EXPECT_EQ(box.scan(), Lines{});  // the digest was stored before recognition
  EXPECT_EQ(box.recognitions(), 1);
  EXPECT_EQ(box.scan(true), Lines{chat("hold the site")});
}

TEST(ScreenChatReader, ResetDuringRecognitionDoesNotWaitAndEmptiesTheHistoryForThatScan) {
  ChatBox box;
  ASSERT_EQ(box.show_and_scan({chat("plant on a")}), Lines{chat("plant on a")});

  std::promise<void> entered;
  std::promise<void> go_on;
  std::shared_future<void> go = go_on.get_future().share();
  box.during_recognition = [&] {
    entered.set_value();
    go.wait();
  };
  box.show({chat("plant on a")});
  auto scan = std::async(std::launch::async, [&] { return box.scan(); });
  entered.get_future().wait();
  box.reader.reset();  // would deadlock if the scan held the reader's lock here
  go_on.set_value();
  EXPECT_EQ(scan.get(), Lines{chat("plant on a")});
  box.during_recognition = nullptr;
  EXPECT_EQ(box.scan(), Lines{});  // that scan recorded its line afresh
}

}  // namespace
