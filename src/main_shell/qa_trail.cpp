/*
 * Turns an event into a redacted JSON line and a short readable one, and appends both to files in
 * a kept order. make_qa_record builds the lines without touching the queue; QaTrail then writes
 * the record at once or parks it in waiting_ behind reserved places. Filling or dropping a
 * reservation settles its slot and writes the settled run at the front. One mutex covers both
 * queue and file work, so a slow disk also holds up reserve and append.
 */
#include "main_shell/qa_trail.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "common/json_text.h"
#include "common/unicode.h"
#include "common/utf8.h"
#include "main_shell/bridge_detail.h"
#include "relay_kit/redaction.h"

namespace qv::main_shell {
namespace {

constexpr size_t kCompactMaxChars = 400;

// Every string, at any depth, redacted; keys and other values as they are.
json redacted_copy(const json& value) {
  if (value.is_string()) return relay_kit::redact_diagnostic_text(value.get_ref<const std::string&>());
  if (value.is_array()) {
    json out = json::array();
    for (const json& item : value) out.push_back(redacted_copy(item));
    return out;
  }
  if (value.is_object()) {
    json out = json::object();
    for (const auto& [key, item] : value.items()) out[key] = redacted_copy(item);
    return out;
  }
  return value;
}

// 2024-05-01T10:15:30.123456+00:00, the fraction left out when it is zero.
std::string iso_utc(double wall) {
  double whole = std::floor(wall);
  long long micros = std::llround((wall - whole) * 1e6);
  // Rounding can reach a full second: a fraction of .9999997 gives 1000000 micros, which would
  // print seven digits, so it is carried into the seconds.
  if (micros >= 1000000) {
    whole += 1;
    micros -= 1000000;
  }
  std::string text = detail::format_wall_time(whole, true, "%Y-%m-%dT%H:%M:%S");
  if (micros != 0) {
    char fraction[32];
    std::snprintf(fraction, sizeof fraction, ".%06lld", micros);
    text += fraction;
  }
  return text + "+00:00";
}

// The suffix is matched without regard to case: "qa.JSONL" gives "qa.log", while "qa.txt" gives
// "qa.txt.log".
std::string twin_path(const std::string& target) {
  const std::string suffix = ".jsonl";
  if (target.size() >= suffix.size()) {
    const std::string tail = py_lower(target.substr(target.size() - suffix.size()));
    if (tail == suffix) return target.substr(0, target.size() - suffix.size()) + ".log";
  }
  return target + ".log";
}

// Binary mode keeps the line end a single "\n" on every platform.
bool append_line(const std::string& path, const std::string& line) {
  std::FILE* f = std::fopen(path.c_str(), "ab");
  if (!f) return false;
  const std::string bytes = line + "\n";
  const bool wrote = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  // fclose stands first so the file is closed even after a short write; its result counts because
  // buffered bytes may fail only then.
  return std::fclose(f) == 0 && wrote;
}

void write_record(const QaRecord& record) {
  try {
    namespace fs = std::filesystem;
    // A bare file name has an empty parent path, which create_directories would refuse; the
    // absolute path always gives a folder.
    fs::create_directories(fs::absolute(record.target).parent_path());
    // If the JSON line fails, the twin is left alone, so it gets no line for an event the main log
    // missed. A failure of the twin itself is ignored.
    if (!append_line(record.target, record.json_line)) return;
    append_line(twin_path(record.target), record.human_line);
  } catch (...) {
    // The trail never disturbs its caller.
  }
}

}  // namespace

std::optional<std::string> qa_log_target() {
  const char* raw = std::getenv("QV_QA_LOG_FILE");
  if (!raw || !*raw) return std::nullopt;
  // A name of blanks only counts as the log being off.
  std::string target = py_strip(raw);
  if (target.empty()) return std::nullopt;
  return target;
}

QaRecord make_qa_record(const std::string& target, std::string_view event, const json& data, double wall) {
  const json clean_data = data.is_object() ? redacted_copy(data) : json::object();
  const std::string ts_local = detail::format_wall_time(wall, false, "%H:%M:%S");
  const std::string name = event.empty() ? std::string("event") : std::string(event);

  json entry = json::object();
  entry["ts_iso"] = iso_utc(wall);
  entry["ts_local"] = ts_local;
  entry["ts_epoch"] = py_round(wall, 3);
  entry["source"] = "parlivo_app";
  entry["event"] = name;
  entry["data"] = clean_data;

  QaRecord record;
  record.target = target;
  record.json_line = json_text(entry);
  std::string compact = clean_data.empty() ? std::string() : json_text(clean_data);
  // Only the readable line is shortened: a text of 450 characters keeps 397 plus three dots, 400
  // in all. The JSON line keeps all the data.
  if (utf8_length(compact) > kCompactMaxChars) compact = utf8_take_first(compact, kCompactMaxChars - 3) + "...";
  record.human_line = "[" + ts_local + "] [parlivo_app] " + name;
  if (!compact.empty()) record.human_line += " | " + compact;
  return record;
}

// Shared by the queue and the reservation. A slot is unsettled while its record is awaited;
// settled without a record, it is passed over when its turn comes.
struct QaTrail::Reservation::Slot {
  bool settled = false;
  std::optional<QaRecord> record;  // none: the place was given up
};

QaTrail::Reservation::Reservation(std::shared_ptr<QaTrail> trail, std::shared_ptr<Slot> slot)
    : trail_(std::move(trail)), slot_(std::move(slot)) {}

QaTrail::Reservation::~Reservation() {
  // After a move or a fill trail_ is null, so each place is settled only once.
  if (trail_) trail_->settle(slot_, std::nullopt);
}

void QaTrail::Reservation::fill(QaRecord record) {
  if (!trail_) return;
  // Taking trail_ out first makes a second fill, and the destructor, do nothing; the local pointer
  // keeps the trail alive during settle.
  const std::shared_ptr<QaTrail> trail = std::move(trail_);
  trail->settle(slot_, std::move(record));
}

QaTrail::Reservation QaTrail::reserve() {
  auto slot = std::make_shared<Reservation::Slot>();
  {
    std::lock_guard<std::mutex> lock(lock_);
    waiting_.push_back(slot);
  }
  // The reservation shares ownership of the trail, so the trail must itself be held by a
  // shared_ptr.
  return Reservation(shared_from_this(), std::move(slot));
}

void QaTrail::append(QaRecord record) {
  std::lock_guard<std::mutex> lock(lock_);
  // An empty queue means no earlier place is open. Otherwise the record queues as already settled,
  // even if its own data is ready.
  if (waiting_.empty()) {
    write_record(record);
    return;
  }
  auto slot = std::make_shared<Reservation::Slot>();
  slot->settled = true;
  slot->record = std::move(record);
  waiting_.push_back(std::move(slot));
}

void QaTrail::settle(const std::shared_ptr<Reservation::Slot>& slot, std::optional<QaRecord> record) {
  std::lock_guard<std::mutex> lock(lock_);
  slot->settled = true;
  slot->record = std::move(record);
  write_ready_locked();
}

// The caller holds lock_. Writing stops at the first unsettled slot: with A and B reserved and C
// appended, filling B writes nothing, and filling A then writes A, B and C.
void QaTrail::write_ready_locked() {
  while (!waiting_.empty() && waiting_.front()->settled) {
    const std::shared_ptr<Reservation::Slot> head = std::move(waiting_.front());
    waiting_.pop_front();
    if (head->record) write_record(*head->record);
  }
}

}  // namespace qv::main_shell
