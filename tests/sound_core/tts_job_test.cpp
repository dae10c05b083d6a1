// Speech playback jobs over fakes: what is queued, what the synthesizer or vendor is asked,
// the error texts, the start/end promise, which copies play at which gain, the temporary file
// when memory decoding fails, and jobs strictly one after another.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "sound_core/facilities.h"
#include "sound_core/tts_fakes.h"
#include "sound_core/tts_playback.h"
#include "voice_vendor/voice_choice.h"

namespace qv::sound_core {
namespace {

using test::EventLog;
using test::FakeAudioOutput;
using test::FakeDecoder;
using test::FakeDevice;
using test::FakeVendor;
using Events = std::vector<std::string>;

// Any index would do, as long as it differs from std::nullopt, the device of the headphone copy:
// that is how the tests tell the two copies apart.
constexpr int kGame = 4;

// Everything one playback test needs, wired so that synthesis, callbacks, writes and key presses
// land in a single log. The order of the members matters: output takes the address of log, and
// seams, declared last, points at the output and decoder and is therefore destroyed before them.
// Jobs hold references to the rig, so the queue must be idle before it goes out of scope.
struct JobRig {
  TtsSerialQueue& queue = test::leaked_test_queue();
  EventLog log;
  FakeAudioOutput output{nullptr, &log};
  FakeDecoder decoder;
  std::vector<FakeVendor::Call> vendor_calls;
  std::string vendor_format = "mp3";
  ScopedTtsPlaybackSeams seams{TtsPlaybackSeams{
      &output, &decoder,
      [this] { return std::make_unique<FakeVendor>("ID3-fake-bytes", vendor_format, &vendor_calls); },
      [this](const std::string& k, bool down) {
        // Returning true reports the key press as done; no real key is touched.
        log.add((down ? "down " : "up ") + k);
        return true;
      }}};

  JobRig() {
    // 2400 frames at 24000 are 0.1 s of mono sound with a peak of 0.5.
    std::vector<float> v(2400);
    for (size_t i = 0; i < v.size(); ++i) v[i] = 0.5f * static_cast<float>(std::sin(0.1 * static_cast<double>(i)));
    decoder.audio = DecodedAudio{SampleBuffer::mono(v), 24000};
  }

  // A job whose callbacks all write to the log.
  TtsPlaybackJob job(const std::string& text, const std::string& tag = "") {
    // The tag is joined to the event name without a space, so job "one" with tag "1" logs "synth1
    // one tr" and parallel jobs can be told apart.
    TtsPlaybackJob j;
    j.text = text;
    j.synthesizer = [this, tag](const std::string& t, const std::string& lang) {
      log.add("synth" + tag + " " + t + " " + lang);
      return std::string("ID3-fake-bytes");
    };
    j.on_playback_start = [this, tag] { log.add("start" + tag); };
    j.on_playback_end = [this, tag] { log.add("end" + tag); };
    j.on_error = [this](const std::string& m) { log.add("error " + m); };
    return j;
  }
  void run(TtsPlaybackJob j) {
    // The job runs on the queue's worker, so the log and the played list are complete only after
    // the wait. A timeout fails the test but returns just from this helper.
    play_tts_with_effect_async(std::move(j), queue);
    ASSERT_TRUE(queue.wait_tts_queue_idle(10.0));
  }
  std::vector<test::Played> played_on(std::optional<int> device) const {
    std::vector<test::Played> out;
    for (const auto& p : output.played()) {
      // Two empty optionals compare equal, so std::nullopt selects the headphone copies.
      if (p.device == device) out.push_back(p);
    }
    return out;
  }
};

TEST(TtsJob, BlankTextOrMissingFacilitiesQueueNothing) {
  JobRig rig;
  rig.run(rig.job(" \t\n "));
  // One facility is missing on each pass, first the audio output and then the decoder library. The
  // override stays in place until run has waited for the queue.
  for (int which = 0; which < 2; ++which) {
    FacilityHandles h = facility_handles();
    (which == 0 ? h.portaudio : h.sndfile).reset();
    ScopedFacilityOverride missing(h);
    rig.run(rig.job("merhaba"));
  }
  EXPECT_TRUE(rig.log.events().empty());
}

TEST(TtsJob, TrimmedTextGoesToTheSynthesizerAndBothCopiesPlay) {
  JobRig rig;
  TtsPlaybackJob j = rig.job("  hello there \n");
  j.lang_code = "en";
  j.game_device_index = kGame;
  j.game_volume = 1.0;
  j.headphone_volume = 0.5;
  rig.run(std::move(j));
  EXPECT_EQ(rig.log.events().front(), "synth hello there en");
  EXPECT_EQ(rig.log.count("start"), 1u);
  EXPECT_EQ(rig.log.events().back(), "end");
  ASSERT_EQ(rig.played_on(kGame).size(), 1u);
  ASSERT_EQ(rig.played_on(std::nullopt).size(), 1u);
  const auto game = rig.played_on(kGame)[0].frames;
  const auto phones = rig.played_on(std::nullopt)[0].frames;
  // The copy has as many frames as the decoded sound, so it was not resampled to the fake device's
  // default rate of 48000.
  EXPECT_EQ(game.size(), 2400u);
  // Both copies come from the same samples and differ by their gain alone, 1.0 against 0.5; the
  // product is formed in double and then narrowed, and the comparison is exact.
  for (size_t i = 0; i < game.size(); ++i) ASSERT_EQ(phones[i], static_cast<float>(game[i] * 0.5)) << i;
}

TEST(TtsJob, FailuresReachOnErrorAsTheirMessageElseTheirTypeName) {
  struct Case {
    std::function<std::string()> fail;
    std::string want;
  };
  // An exception with an empty message is reported by its type name, without any namespace, so
  // that the error text is never blank.
  const Case cases[] = {
      {[]() -> std::string { throw std::runtime_error("x"); }, "error x"},
      {[]() -> std::string { throw std::runtime_error(""); }, "error runtime_error"},
      {[]() -> std::string { throw std::invalid_argument(""); }, "error invalid_argument"},
      {[]() -> std::string { throw PortAudioError(""); }, "error PortAudioError"},
  };
  for (const Case& c : cases) {
    JobRig rig;
    TtsPlaybackJob j = rig.job("merhaba");
    j.synthesizer = [&c](const std::string&, const std::string&) { return c.fail(); };
    rig.run(std::move(j));
    // Comparing the whole log also proves that nothing was written to a device.
    EXPECT_EQ(rig.log.events(), (Events{c.want}));  // no start, no end
  }
  JobRig rig;
  TtsPlaybackJob j = rig.job("merhaba");
  j.synthesizer = [](const std::string&, const std::string&) { return std::string(); };
  rig.run(std::move(j));
  EXPECT_TRUE(rig.log.events().empty());  // empty audio: no callback at all
}

TEST(TtsJob, TheStartAndEndPromise) {
  {
    SCOPED_TRACE("start throws: both copies play, no end");
    // The end callback undoes what a successful start did, so it is owed only when start returned
    // normally. The sound itself does not depend on it.
    JobRig rig;
    TtsPlaybackJob j = rig.job("merhaba");
    j.game_device_index = kGame;
    j.on_playback_start = [] { throw std::runtime_error("gate"); };
    rig.run(std::move(j));
    EXPECT_EQ(rig.output.played().size(), 2u);
    EXPECT_EQ(rig.log.count("end"), 0u);
  }
  {
    SCOPED_TRACE("no start callback: the end is never called");
    JobRig rig;
    TtsPlaybackJob j = rig.job("merhaba");
    j.on_playback_start = nullptr;
    rig.run(std::move(j));
    EXPECT_EQ(rig.log.count("end"), 0u);
  }
  {
    SCOPED_TRACE("no device at all: start then end, nothing played");
    JobRig rig;
    TtsPlaybackJob j = rig.job("merhaba");
    // No game device is set either, so there is nothing to play on; the pair of callbacks still
    // comes, and in order.
    j.monitor_headphone = false;
    rig.run(std::move(j));
    EXPECT_EQ(rig.log.events(), (Events{"synth merhaba tr", "start", "end"}));
    EXPECT_TRUE(rig.output.played().empty());
  }
  {
    SCOPED_TRACE("a game device that never opens: the text, the headphones still play, the end follows");
    JobRig rig;
    FakeDevice dead;
    dead.unopenable = true;
    rig.output.set_device(kGame, dead);
    TtsPlaybackJob j = rig.job("merhaba");
    j.game_device_index = kGame;
    rig.run(std::move(j));
    const Events ev = rig.log.events();
    // The middle events have no fixed order, so the test pins their number, the last one and the
    // error text, but not the sequence.
    ASSERT_EQ(ev.size(), 5u);  // synth, start, error, write (headphones), end in some interleaving
    EXPECT_EQ(ev.back(), "end");
    EXPECT_EQ(rig.log.count("error Ses çıkışı açılamadı (PortAudioError): Invalid device"), 1u);
    EXPECT_EQ(rig.played_on(std::nullopt).size(), 1u);
  }
}

TEST(TtsJob, VolumesDecideWhichCopiesPlay) {
  struct Case {
    std::optional<int> device;
    double game_volume;
    bool monitor;
    double headphone_volume;
    size_t game_copies;
    size_t phone_copies;
  };
  // A volume has to be above 0.01 for its copy to play: 0.01 does not, 0.011 and 0.02 do. Device 0
  // is a real index and not "no device". NaN counts as silent for both copies.
  const Case cases[] = {
      {kGame, 0.01, true, 0.25, 0, 1}, {kGame, 0.02, false, 0.25, 1, 0}, {0, 0.4, true, 0.0, 1, 0},
      {std::nullopt, 1.0, true, 0.011, 0, 1}, {kGame, std::nan(""), true, std::nan(""), 0, 0},
  };
  for (const Case& c : cases) {
    JobRig rig;
    TtsPlaybackJob j = rig.job("merhaba");
    j.game_device_index = c.device;
    j.game_volume = c.game_volume;
    j.monitor_headphone = c.monitor;
    j.headphone_volume = c.headphone_volume;
    rig.run(std::move(j));
    // Without a device, played_on would be asked for std::nullopt and count the headphone copies
    // as game copies.
    const size_t game = c.device ? rig.played_on(c.device).size() : 0;
    EXPECT_EQ(game, c.game_copies) << c.game_volume;
    EXPECT_EQ(rig.played_on(std::nullopt).size(), c.phone_copies) << c.headphone_volume;
    if (c.game_copies && c.game_volume == 0.02) {
      const test::Played p = rig.played_on(c.device)[0];
      // A volume of 0.02 plays at a gain of 0.05. Sample 5 is 0.5 x sin(0.5), about 0.24, and
      // should come out near 0.012; sample 0 is zero and would match at any gain.
      EXPECT_EQ(p.frames[5], static_cast<float>(rig.decoder.audio.samples.data()[5] * 0.05));  // the gain floor
    }
  }
}

TEST(TtsJob, TheKeyAndItsMarksBelongToTheGameCopyOnly) {
  JobRig rig;
  TtsPlaybackJob j = rig.job("merhaba");
  j.game_device_index = kGame;
  // The key is trimmed and put in lower case before use, so the marks and the key presses all see
  // "v".
  j.auto_ptt_key = " V ";
  j.on_synthetic_key_start = [&rig](const std::string& k) { rig.log.add("mark " + k); };
  j.on_synthetic_key_end = [&rig](const std::string& k) { rig.log.add("unmark " + k); };
  rig.run(std::move(j));
  // Two copies play but each event is logged once, so the headphone copy presses nothing.
  for (const char* e : {"mark v", "down v", "up v", "unmark v"}) EXPECT_EQ(rig.log.count(e), 1u) << e;
  EXPECT_EQ(rig.output.played().size(), 2u);
}

TEST(TtsJob, WithoutASynthesizerTheVendorSpeaksWithTheChosenVoice) {
  JobRig rig;
  TtsPlaybackJob j = rig.job("  good luck ");
  // With no synthesizer the job asks the seams for a vendor, which is the fake one here.
  j.synthesizer = nullptr;
  j.lang_code = "en";
  j.voice_gender = "female";
  rig.run(std::move(j));
  ASSERT_EQ(rig.vendor_calls.size(), 1u);
  EXPECT_EQ(rig.vendor_calls[0].text, "good luck");
  EXPECT_EQ(rig.vendor_calls[0].voice, voice_vendor::resolve_tts_voice_for_lang("en", "female"));
  // The job sets neither rate nor pitch, so these are the values used by default.
  EXPECT_EQ(rig.vendor_calls[0].rate, "+6%");
  EXPECT_EQ(rig.vendor_calls[0].pitch, "+0Hz");
  EXPECT_EQ(rig.log.count("end"), 1u);
}

TEST(TtsJob, AudioThatMemoryCannotDecodeGoesThroughAPrivateTemporaryFile) {
  struct Case {
    bool vendor;
    std::string format;
    std::string suffix;
  };
  // The vendor's format becomes the file suffix only if it is a short plain word: "wav" is used,
  // while a path, an empty text and an overlong name all give ".mp3". A synthesizer names no
  // format and gets ".mp3" too.
  for (const Case& c : {Case{false, "", ".mp3"}, Case{true, "wav", ".wav"}, Case{true, "../../etc/x", ".mp3"},
                        Case{true, "", ".mp3"}, Case{true, "toolongname", ".mp3"}}) {
    SCOPED_TRACE(c.format);
    JobRig rig;
    rig.decoder.fail_memory = true;
    rig.vendor_format = c.format;
    std::string seen;
    // This runs while the decoder is being asked for the file, the moment at which it must exist
    // with its full content.
    rig.decoder.on_file = [&](const std::string& path) {
      seen = path;
      struct stat st {};
      ASSERT_EQ(::stat(path.c_str(), &st), 0);
      // Readable and writable by the owner alone; the 14 bytes are the length of "ID3-fake-bytes".
      EXPECT_EQ(st.st_mode & 0777, 0600u);
      EXPECT_EQ(st.st_size, 14);
      EXPECT_EQ(std::filesystem::path(path).parent_path(), std::filesystem::temp_directory_path());
    };
    TtsPlaybackJob j = rig.job("merhaba");
    if (c.vendor) j.synthesizer = nullptr;
    j.on_playback_end = [&] {
      rig.log.add("end");
      EXPECT_TRUE(std::filesystem::exists(seen));  // removed after the end callback
    };
    rig.run(std::move(j));
    // An empty path would mean the file was never used, and the check that it is gone would then
    // pass for nothing.
    ASSERT_FALSE(seen.empty());
    EXPECT_TRUE(seen.ends_with(c.suffix)) << seen;
    EXPECT_FALSE(std::filesystem::exists(seen));
    EXPECT_EQ(rig.log.count("end"), 1u);
  }
  {
    SCOPED_TRACE("a file that decodes to nothing ends the job silently, and the file goes");
    JobRig rig;
    rig.decoder.fail_memory = true;
    rig.decoder.audio = DecodedAudio{SampleBuffer::mono({}), 24000};
    std::string seen;
    rig.decoder.on_file = [&](const std::string& path) { seen = path; };
    rig.run(rig.job("merhaba"));
    // Synthesis is the sole event: no start, so no end is owed, and no error either.
    EXPECT_EQ(rig.log.events(), (Events{"synth merhaba tr"}));
    EXPECT_FALSE(std::filesystem::exists(seen));
  }
}

TEST(TtsJob, JobsRunOneAfterAnotherAndPriorityJobsGoFirst) {
  JobRig rig;
  std::mutex gate_mu;
  std::condition_variable gate_cv;
  bool open = false;
  TtsPlaybackJob first = rig.job("one", "1");
  // Job one blocks the worker inside its start callback, so the next two jobs are both waiting in
  // the queue when the gate opens.
  first.on_playback_start = [&] {
    rig.log.add("start1");
    std::unique_lock<std::mutex> lock(gate_mu);
    // The predicate covers a wakeup without cause and a gate that opened before the wait began.
    gate_cv.wait(lock, [&] { return open; });
  };
  play_tts_with_effect_async(std::move(first), rig.queue);
  // Waits up to 200 x 5 ms = 1 s for job one to be running. If it were still queued, the priority
  // job could overtake it as well.
  for (int i = 0; i < 200 && rig.log.count("start1") == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  play_tts_with_effect_async(rig.job("two", "2"), rig.queue);
  TtsPlaybackJob prio = rig.job("three", "3");
  prio.priority_latest = true;
  play_tts_with_effect_async(std::move(prio), rig.queue);
  {
    std::lock_guard<std::mutex> lock(gate_mu);
    open = true;
  }
  gate_cv.notify_all();
  ASSERT_TRUE(rig.queue.wait_tts_queue_idle(10.0));
  Events order;
  for (const auto& e : rig.log.events()) {
    // Writes carry no tag, so only synthesis and end are compared. Each end stands before the next
    // synthesis, which shows that jobs do not overlap even while preparing; "three" was queued
    // last and still runs before "two".
    if (e.rfind("synth", 0) == 0 || e.rfind("end", 0) == 0) order.push_back(e);
  }
  EXPECT_EQ(order, (Events{"synth1 one tr", "end1", "synth3 three tr", "end3", "synth2 two tr", "end2"}));
}

TEST(TtsVoice, ResolvesTheAutomaticVoice) {
  // The codes cover empty and blank text, stray spaces, upper case, both separators and an unknown
  // language. The test demands the same answer as the vendor's "auto" choice, not a particular
  // voice, so a change of the voice table does not break it.
  for (const char* code : {"", "tr", " EN ", "pt_BR", "nb", "nn-NO", "   ", "xx"}) {
    EXPECT_EQ(_resolve_tts_voice(code), voice_vendor::resolve_tts_voice_for_lang(code, "auto")) << code;
  }
}

}  // namespace
}  // namespace qv::sound_core
