// The direct provider client over a recording transport: the URL check, the language labels,
// the exact requests, and every way a request is not sent or an answer is refused.
#include <gtest/gtest.h>

#include <deque>
#include <functional>

#include "common/json_text.h"
#include "own_keys/direct_client.h"
#include "support/fake_credman.h"
#include "error_text.h"

namespace {

using namespace qv::own_keys;
using qv::test::message_of;
using qv::http::Request;
using qv::http::Response;

TEST(DirectUrlCheck, OnlyHttpsOnTheTwoProviderHostsPasses) {
  // Scheme and host are compared without regard to case, and a port, user info, path, query or
  // fragment does not matter.
  for (const std::string url : {"HTTPS://API.GROQ.COM/openai/v1/chat/completions", "https://api.openai.com:8443/v1",
                                "https://user:pw@api.groq.com/x", "https://api.openai.com/x?q=1#f"}) {
    EXPECT_NO_THROW(ByokDirectClient::_validate_direct_url(url)) << url;
  }
  const std::pair<std::string, std::string> refused[] = {
      {"http://api.openai.com/x", "api.openai.com"},
      {"ftp://api.groq.com/x", "api.groq.com"},
      {"https://api.openai.com@evil.example/", "evil.example"},
      {"https://api.groq.com.evil.example/", "api.groq.com.evil.example"},
      {"https://evil.example/openai/v1/chat/completions", "evil.example"},
      {"https://127.0.0.1:4443/v1/chat/completions", "127.0.0.1"},
      {"https://[::1]:4443/x", "::1"},
      {"https:///x", "yok"},
      {"https:/api.openai.com/x", "yok"},
      {"nonsense", "yok"},
      {"", "yok"},
  };
  for (const auto& entry : refused) {
    // A plain pair and a named reference serve here because a lambda cannot capture a structured
    // binding before C++20.
    const std::string& url = entry.first;
    EXPECT_EQ(message_of<ByokSecurityError>([&] { ByokDirectClient::_validate_direct_url(url); }),
              "BYOK isteği yalnızca resmi sağlayıcı uçlarına (HTTPS) gidebilir; reddedilen host: " + entry.second)
        << url;
  }
}

TEST(DirectLanguages, WhisperCodesAndPromptLabels) {
  // The code is trimmed, lower-cased and cut at the first `-` or `_`, and then `nn` and `nb` both
  // become `no`. So `nb-NO` gives `nb` and then `no`, `auto-detect` gives `auto`, and `-x` gives
  // an empty code because nothing precedes the dash.
  const std::pair<std::string, std::string> whisper[] = {
      {"", ""},         {"   ", ""},     {" AUTO ", "auto"}, {"auto-detect", "auto"}, {"nn", "no"},
      {"nb-NO", "no"},  {"-x", ""},      {"EN_us", "en"},    {"pt_br", "pt"},         {"zh_Hant_TW", "zh"},
      {"tr", "tr"},
  };
  for (const auto& [code, want] : whisper) EXPECT_EQ(_normalize_whisper_lang(code), want) << code;
  // A known code gets its name plus the short code, with the region dropped: `zh-TW` is labelled
  // Simplified Chinese. An unknown one is only trimmed and keeps its case, so `Xx` stays `Xx`. A
  // blank one becomes the bare `en`, not `English (en)`.
  const std::pair<std::string, std::string> labels[] = {
      {"TR", "Turkish (tr)"}, {"zh-TW", "Simplified Chinese (zh)"}, {"pt-BR", "Brazilian Portuguese (pt)"},
      {"nb", "Norwegian (no)"}, {" de ", "German (de)"}, {"id", "Indonesian (id)"}, {"", "en"}, {"  ", "en"},
      {"Xx", "Xx"}, {" Klingon ", "Klingon"}, {"auto", "auto"},
  };
  for (const auto& [code, want] : labels) EXPECT_EQ(_format_llm_lang(code), want) << code;
  EXPECT_EQ(detail::BYOK_LANG_NAMES.size(), 22u);
}

// Stands in for the network: `client()` builds a client whose requests end in `post()`, which logs
// them in `sent_` and answers from the `answers_` queue. No socket is opened, so tests can compare
// requests field by field.
class DirectClientTest : public testing::Test {
 protected:
  void SetUp() override {
    store_->save_api_key("openai", "sk-openai-test");
    store_->save_api_key("groq", "gsk-groq-test");
  }

  // The transport lambda holds `this`, so the returned client must not outlive the fixture. The
  // limit of 7.5 differs from the default 15, which lets tests see that it reaches the requests.
  ByokDirectClient client(const EndpointTable& overrides = {}) {
    return ByokDirectClient(store_, [this](const Request& r) { return post(r); }, overrides, 7.5);
  }

  // Logs the request before choosing an answer. With an empty queue it returns a good chat answer
  // with the text `ok`, so tests queue only what differs. That default has no `text` field: a
  // transcription answered by it yields an empty transcript and no chat request follows.
  Response post(const Request& r) {
    sent_.push_back(r);
    Response resp;
    if (answers_.empty()) {
      resp.status_code = 200;
      resp.body = R"({"choices": [{"message": {"content": "ok"}}]})";
    } else {
      resp = answers_.front();
      answers_.pop_front();
    }
    return resp;
  }

  // Answers are used in call order. A speech call with a transcript takes two, the transcription
  // first and the chat second, and one left unused would go to the next call in the same test.
  void answer(int status, std::string body) {
    Response r;
    r.status_code = status;
    r.body = std::move(body);
    answers_.push_back(r);
  }

  // Works only on chat requests, where the first message is the system prompt. A transcription has
  // a form instead of a `json_body`, so there would be nothing to dereference.
  static std::string system_prompt_of(const Request& r) {
    return r.json_body->at("messages").at(0).at("content").get<std::string>();
  }

  qv::test::FakeCredentialFacility fake_;
  qv::win::ScopedCredentialOverride use_{fake_};
  std::shared_ptr<WindowsCredentialStore> store_ = std::make_shared<WindowsCredentialStore>();
  std::vector<Request> sent_;
  std::deque<Response> answers_;
};

TEST_F(DirectClientTest, ConstructionDefaultsAndOverrides) {
  const ByokDirectClient plain;
  EXPECT_EQ(plain.timeout_seconds(), 15.0);
  EXPECT_EQ(plain.credential_store()->namespace_(), "QV_Orvanta_BYOK");
  EXPECT_EQ(plain._endpoints().size(), 2u);
  EXPECT_EQ(plain._endpoints().at("openai").url, "https://api.openai.com/v1/chat/completions");
  EXPECT_EQ(plain._endpoints().at("groq").model, "openai/gpt-oss-20b");
  EXPECT_EQ(ByokDirectClient::STT_ENDPOINTS.at("groq").url, "https://api.groq.com/openai/v1/audio/transcriptions");
  EXPECT_EQ(ByokDirectClient::ALLOWED_BYOK_HOSTS, (std::set<std::string>{"api.openai.com", "api.groq.com"}));
  EXPECT_EQ(fake_.reads(), 0) << "construction reads no key";

  // Overrides are merged over the built-in table: `groq` is replaced and `azure` is added. The
  // `azure` URL lies on an allowed host, so its failure further down cannot come from the URL
  // check.
  auto c = client({{"groq", {"https://api.groq.com/other", "m2"}}, {"azure", {"https://api.openai.com/x", "m3"}}});
  EXPECT_EQ(c._endpoints().at("groq").model, "m2");
  c.translate_direct("groq", "hi");
  ASSERT_EQ(sent_.size(), 1u);
  EXPECT_EQ(sent_[0].url, "https://api.groq.com/other");
  EXPECT_EQ(sent_[0].json_body->at("model"), "m2");
  // The transcription table is never overridden.
  c.transcribe_and_translate_direct("groq", "RIFF");
  // The default answer held no transcript, so this is the second and last entry in `sent_`, with
  // no chat request behind it.
  EXPECT_EQ(sent_[1].url, "https://api.groq.com/openai/v1/audio/transcriptions");
  EXPECT_EQ(sent_[1].multipart.at(0).bytes, "whisper-large-v3-turbo");
  // An added provider passes the table but not the key store.
  EXPECT_EQ(message_of<std::invalid_argument>([&] { c.translate_direct("Azure", "hi"); }),
            "Desteklenmeyen BYOK sağlayıcısı: azure");
}

TEST_F(DirectClientTest, ChatRequestIsExact) {
  // The provider name is trimmed and lower-cased before the lookup, and the text is trimmed before
  // it is sent: ` OpenAI ` finds `openai`, and the user message below has no outer spaces.
  const auto result = client().translate_direct(" OpenAI ", "  merhaba ğ  ", "tr", "en");
  ASSERT_EQ(sent_.size(), 1u);
  const Request& r = sent_[0];
  EXPECT_EQ(r.method, "POST");
  EXPECT_EQ(r.url, "https://api.openai.com/v1/chat/completions");
  EXPECT_EQ(r.timeout_s, 7.5);
  EXPECT_FALSE(r.follow_redirects);
  // Comparing the whole header list also proves that nothing extra is sent.
  EXPECT_EQ(r.headers, (qv::http::Headers{{"Authorization", "Bearer sk-openai-test"}, {"Content-Type", "application/json"}}));
  ASSERT_TRUE(r.json_body);
  // Comparing the serialized text, not the parsed values, also pins the key order, the space after
  // each comma and colon, and `ğ` written as itself instead of as an escape.
  EXPECT_EQ(qv::json_text(*r.json_body),
            "{\"model\": \"gpt-4o-mini\", \"temperature\": 0.1, \"messages\": [{\"role\": \"system\", \"content\": "
            "\"Translate tactical game voice comms from Turkish (tr) to English (en). Preserve gaming callouts and "
            "natural tone. Output only the translated sentence.\"}, {\"role\": \"user\", \"content\": \"merhaba ğ\"}]}");
  EXPECT_EQ(result.provider, "openai");
  EXPECT_EQ(result.translated_text, "ok");
  EXPECT_TRUE(result.direct);
}

TEST_F(DirectClientTest, PromptsFollowTheSourceAndTarget) {
  // The target label appears three times, since this prompt also has to cover speech that is
  // already in the target language.
  const std::string automatic =
      "Detect the spoken language of this tactical game voice comm and translate it into Turkish (tr). If the input "
      "is already in Turkish (tr), return it cleanly in Turkish (tr) without extra commentary. Preserve gaming "
      "callouts and natural tone. Output only the translated sentence.";
  auto known = [](const std::string& s, const std::string& t) {
    return "Translate tactical game voice comms from " + s + " to " + t +
           ". Preserve gaming callouts and natural tone. Output only the translated sentence.";
  };
  struct Case {
    std::string source, target, want;
  };
  // The first four sources select the detecting prompt, regardless of case and outer spaces, and
  // the phrase `the spoken language` counts as automatic too. An empty source does not: it falls
  // back to the label `en` and takes the ordinary prompt.
  const Case cases[] = {
      {"auto", "tr", automatic},
      {"AUTO", "tr", automatic},
      {" auto-detect", "tr", automatic},
      {"the spoken language", "tr", automatic},
      {"de", "tr", known("German (de)", "Turkish (tr)")},
      {"", "tr", known("en", "Turkish (tr)")},
      {"en", "pt-BR", known("English (en)", "Brazilian Portuguese (pt)")},
      {"en", "Klingon", known("English (en)", "Klingon")},
  };
  auto c = client();
  for (const Case& k : cases) {
    // Cleared for each case so that index 0 is the request just made.
    sent_.clear();
    c.translate_direct("groq", "hello", k.source, k.target);
    ASSERT_EQ(sent_.size(), 1u);
    EXPECT_EQ(system_prompt_of(sent_[0]), k.want) << k.source << " -> " << k.target;
  }
}

TEST_F(DirectClientTest, TranscriptionFormAndTheTranslationAfterIt) {
  auto c = client();
  // The length of 18 counts four NULs and two bytes that are not text: 4 + 4 + 4 + 4 + 2. Without
  // it the string would stop after `RIFF`.
  const std::string wav("RIFF\0\0\0\0WAVEdata\x01\xff", 18);
  // Only the transcription is queued; the chat request after it gets the default `ok`.
  answer(200, R"({"text": "  hei alle  "})");
  const auto r = c.transcribe_and_translate_direct("Groq", wav, "nb-NO", "tr", "  ");
  ASSERT_EQ(sent_.size(), 2u);
  const Request& stt = sent_[0];
  EXPECT_EQ(stt.url, "https://api.groq.com/openai/v1/audio/transcriptions");
  // There is no Content-Type here. The multipart type needs the boundary, which is added when the
  // form is written out, below this transport.
  EXPECT_EQ(stt.headers, (qv::http::Headers{{"Authorization", "Bearer gsk-groq-test"}}));
  EXPECT_FALSE(stt.json_body);
  EXPECT_EQ(stt.timeout_s, 7.5);
  ASSERT_EQ(stt.multipart.size(), 3u) << "a blank prompt sends no prompt field";
  EXPECT_EQ(stt.multipart[0].name, "model");
  EXPECT_EQ(stt.multipart[0].bytes, "whisper-large-v3-turbo");
  EXPECT_EQ(stt.multipart[1].name, "language");
  EXPECT_EQ(stt.multipart[1].bytes, "no");
  EXPECT_EQ(stt.multipart[2].name, "file");
  EXPECT_EQ(stt.multipart[2].filename, "speech.wav");
  EXPECT_EQ(stt.multipart[2].content_type, "audio/wav");
  EXPECT_EQ(stt.multipart[2].bytes, wav);
  // The two requests use the source differently: the form carries the bare code `no`, while the
  // prompt carries the full label made from the same `nb-NO`.
  EXPECT_EQ(system_prompt_of(sent_[1]).rfind("Translate tactical game voice comms from Norwegian (no) to Turkish (tr).", 0), 0u);
  // The user message is the trimmed transcript, not the raw text of the answer.
  EXPECT_EQ(sent_[1].json_body->at("messages").at(1).at("content"), "hei alle");
  EXPECT_EQ(r.provider, "groq");
  EXPECT_EQ(r.transcript, "hei alle");
  EXPECT_EQ(r.translated_text, "ok");
  EXPECT_TRUE(r.direct);
  EXPECT_EQ(fake_.reads(), 2) << "a speech call reads the key twice";

  // Automatic source: no language field, a cut prompt, the automatic prompt.
  sent_.clear();
  answer(200, R"({"text": "hello"})");
  std::string long_prompt;
  for (int i = 0; i < 500; ++i) long_prompt += "ğ";
  // The prompt is trimmed before it is cut. If the leading space counted, only 399 letters would
  // fit into the 400 code points. A cut by bytes would differ as well: 400 bytes hold just 200 of
  // these letters.
  c.transcribe_and_translate_direct("openai", wav, "auto", "tr", " " + long_prompt + " ");
  ASSERT_EQ(sent_.size(), 2u);
  // Three fields again, but not the same three: `prompt` is in and `language` is out.
  ASSERT_EQ(sent_[0].multipart.size(), 3u);
  EXPECT_EQ(sent_[0].multipart[0].bytes, "whisper-1");
  EXPECT_EQ(sent_[0].multipart[1].name, "prompt");
  EXPECT_EQ(sent_[0].multipart[1].bytes, long_prompt.substr(0, 800)) << "400 code points of two bytes each";
  EXPECT_EQ(system_prompt_of(sent_[1]).rfind("Detect the spoken language", 0), 0u);
}

TEST_F(DirectClientTest, NothingIsSentWithoutSomethingToSendOrAKey) {
  auto c = client();
  // Blank text is a normal result and not an error: an empty translation comes back and no request
  // is made. Empty audio below behaves the same way and still fills in the provider.
  EXPECT_EQ(c.translate_direct("openai", "  \n ").translated_text, "");
  const auto empty = c.transcribe_and_translate_direct("groq", "");
  EXPECT_EQ(empty.transcript, "");
  EXPECT_EQ(empty.translated_text, "");
  EXPECT_EQ(empty.provider, "groq");
  EXPECT_TRUE(sent_.empty());

  // The messages quote the provider as the caller wrote it, with its capital and trailing space,
  // and speech has a wording of its own.
  const int reads = fake_.reads();
  EXPECT_EQ(message_of<std::invalid_argument>([&] { c.translate_direct("Azure ", "hi"); }),
            "Desteklenmeyen BYOK sağlayıcısı: Azure ");
  EXPECT_EQ(message_of<std::invalid_argument>([&] { c.transcribe_and_translate_direct("Azure ", "RIFF"); }),
            "Desteklenmeyen BYOK ses sağlayıcısı: Azure ");
  EXPECT_EQ(fake_.reads(), reads) << "a bad provider fails before the key is read";

  // With the key gone, even empty text throws: the key is looked up before the text is tested for
  // blankness. Swapping those two steps would hide a missing key until there was something to
  // translate.
  store_->delete_api_key("groq");
  EXPECT_EQ(message_of<ByokKeyMissingError>([&] { c.translate_direct(" GROQ", ""); }),
            "'groq' için Windows Credential Manager'da BYOK API anahtarı bulunamadı; çeviri durduruldu.");
  EXPECT_EQ(message_of<ByokKeyMissingError>([&] { c.transcribe_and_translate_direct("groq", "RIFF"); }),
            "'groq' için Windows Credential Manager'da BYOK API anahtarı bulunamadı; ses çevirisi durduruldu.");
  // A store that fails to read surfaces as `CredentialStoreError`, still before anything is sent.
  fake_.fail_read = 5;
  EXPECT_THROW(c.translate_direct("openai", "hi"), CredentialStoreError);
  EXPECT_TRUE(sent_.empty());
  // A caller that catches `std::runtime_error` gets these two as well as the HTTP status errors.
  static_assert(std::is_base_of_v<std::runtime_error, ByokKeyMissingError>);
  static_assert(std::is_base_of_v<std::runtime_error, ByokSecurityError>);
}

TEST_F(DirectClientTest, StatusOtherThan200IsAnError) {
  auto c = client();
  // Even 201 is refused, although it is a success code: only 200 is read. Each status is tried on
  // both paths because their messages differ.
  for (int status : {201, 307, 401, 500}) {
    answer(status, "{}");
    EXPECT_EQ(message_of<std::runtime_error>([&] { c.translate_direct("openai", "hi"); }),
              "BYOK sağlayıcı HTTP " + std::to_string(status) + " döndürdü.");
    answer(status, "{}");
    EXPECT_EQ(message_of<std::runtime_error>([&] { c.transcribe_and_translate_direct("openai", "RIFF"); }),
              "BYOK ses çözümü HTTP " + std::to_string(status) + " döndürdü.");
  }
  // A failed translation after a transcript passes through and returns no transcript.
  answer(200, R"({"text": "hello"})");
  // Queued second, so it answers the chat request; the message below is the one `translate_direct`
  // gives, with nothing added about the speech step.
  answer(500, "");
  EXPECT_EQ(message_of<std::runtime_error>([&] { c.transcribe_and_translate_direct("openai", "RIFF"); }),
            "BYOK sağlayıcı HTTP 500 döndürdü.");
}

TEST_F(DirectClientTest, ChatAnswersAreReadAtTheirPlace) {
  // A string is trimmed and `null` counts as empty. Other values are turned into JSON text instead
  // of being refused, so the number 5 gives `5` and an object gives its serialized form.
  const std::pair<std::string, std::string> good[] = {
      {R"({"choices": [{"message": {"content": "\n\n Merhaba \n"}}]})", "Merhaba"},
      {R"({"choices": [{"message": {"content": null}}]})", ""},
      {R"({"choices": [{"message": {"content": ""}}]})", ""},
      {R"({"choices": [{"message": {"content": 5}}]})", "5"},
      {R"({"choices": [{"message": {"content": {"a": [1, "b"]}}}]})", R"({"a": [1, "b"]})"},
  };
  auto c = client();
  for (const auto& [body, want] : good) {
    answer(200, body);
    EXPECT_EQ(c.translate_direct("openai", "hi").translated_text, want) << body;
  }
  // Broken JSON, a missing key, an empty list and a wrong type all end in a JSON exception. Note
  // the difference from the table above: `content` set to `null` is an empty answer, but an absent
  // `content` is an error.
  for (const std::string bad : {"not json", R"({})", R"({"choices": []})", R"({"choices": [{"message": {}}]})",
                                R"({"choices": {"message": 1}})"}) {
    answer(200, bad);
    EXPECT_THROW(c.translate_direct("openai", "hi"), nlohmann::json::exception) << bad;
  }
}

TEST_F(DirectClientTest, TranscriptionAnswersWithoutTextTranslateNothing) {
  auto c = client();
  // An empty or false value means no speech, whether it is the `text` field or the whole body, so
  // `[]` and `0` pass quietly.
  for (const std::string body : {R"({})", R"({"text": null})", R"({"text": "  "})", R"({"text": false})",
                                 R"({"text": 0})", "null", "0", "[]", R"("")"}) {
    sent_.clear();
    answer(200, body);
    const auto r = c.transcribe_and_translate_direct("openai", "RIFF");
    EXPECT_EQ(r.transcript, "") << body;
    EXPECT_EQ(r.translated_text, "") << body;
    // The one request is the transcription itself.
    EXPECT_EQ(sent_.size(), 1u) << body << ": no chat request";
  }
  answer(200, R"({"text": 42})");
  EXPECT_EQ(c.transcribe_and_translate_direct("openai", "RIFF").transcript, "42");
  // These are not empty and not objects, so no `text` can be taken from them and they throw. That
  // is the line between `[]`, which means no speech, and `[1]`, which is a malformed answer.
  for (const std::string bad : {"[1]", "5", R"("words")", "not json"}) {
    answer(200, bad);
    EXPECT_THROW(c.transcribe_and_translate_direct("openai", "RIFF"), nlohmann::json::exception) << bad;
  }
}

// The client is built without complaint, since the URL is checked when a provider is used. One
// entry has the right host with the wrong scheme; the other only begins with a provider's name.
TEST_F(DirectClientTest, OverrideOffTheListIsRefusedWhenUsedAndNothingIsSent) {
  auto c = client({{"openai", {"http://api.openai.com/v1/chat/completions", "m"}},
                   {"groq", {"https://api.groq.com.evil.example/v1", "m"}}});
  EXPECT_EQ(message_of<ByokSecurityError>([&] { c.translate_direct("openai", "hi"); }),
            "BYOK isteği yalnızca resmi sağlayıcı uçlarına (HTTPS) gidebilir; reddedilen host: api.openai.com");
  EXPECT_EQ(message_of<ByokSecurityError>([&] { c.translate_direct("groq", "hi"); }),
            "BYOK isteği yalnızca resmi sağlayıcı uçlarına (HTTPS) gidebilir; reddedilen host: api.groq.com.evil.example");
  // The transcription goes out, then the translation is refused: nothing reaches the bad host.
  answer(200, R"({"text": "hello"})");
  EXPECT_THROW(c.transcribe_and_translate_direct("groq", "RIFF"), ByokSecurityError);
  ASSERT_EQ(sent_.size(), 1u);
  EXPECT_EQ(sent_[0].url, "https://api.groq.com/openai/v1/audio/transcriptions");
}

TEST_F(DirectClientTest, TheRequestUsesTheUrlAsTheCheckParsedIt) {
  // `%2E` is an escaped dot, so the check sees `api.openai.com` and lets it pass. The request must
  // carry that decoded form: sending the original spelling would leave the transport to parse the
  // host a second time, perhaps with another result than the one approved.
  auto c = client({{"openai", {"https://api%2Eopenai.com/v1/chat/completions", "m"}}});
  c.translate_direct("openai", "hi");
  ASSERT_EQ(sent_.size(), 1u);
  EXPECT_EQ(sent_[0].url, "https://api.openai.com/v1/chat/completions");
}

}  // namespace
