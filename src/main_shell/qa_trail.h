#pragma once
// The QA event log's records and their file: while QV_QA_LOG_FILE names a file, each record is
// one JSON line there and a short readable line in its ".log" twin. Records reach the file in
// the order they were appended or had their place reserved, so a record whose data takes a
// while (a hotkey's foreground window) keeps its place without holding up its caller.
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "common/py_value.h"

namespace qv::main_shell {

// The QA log's path (QV_QA_LOG_FILE, trimmed); none while the log is off.
std::optional<std::string> qa_log_target();

// One event's two lines for the log at `target`.
struct QaRecord {
  std::string target;
  std::string json_line;
  std::string human_line;
};

// Every text of `data` redacted (a non-object gives empty data), stamped with the wall-clock
// time `wall`. Throws when the entry has no JSON text (NaN and the like).
QaRecord make_qa_record(const std::string& target, std::string_view event, const json& data, double wall);

class QaTrail : public std::enable_shared_from_this<QaTrail> {
 public:
  // A place in the log's order, taken at reserve() and filled later. Dropped unfilled, it gives
  // its place up; the records behind it are written then.
  class Reservation {
   public:
    Reservation(Reservation&& other) noexcept = default;
    Reservation& operator=(Reservation&&) = delete;
    ~Reservation();
    void fill(QaRecord record);

   private:
    friend class QaTrail;
    struct Slot;
    Reservation(std::shared_ptr<QaTrail> trail, std::shared_ptr<Slot> slot);
    std::shared_ptr<QaTrail> trail_;
    std::shared_ptr<Slot> slot_;
  };

  // Writes the record now, or once the places reserved before it are filled or given up.
  // A failing file step is swallowed.
  void append(QaRecord record);
  Reservation reserve();

 private:
  void settle(const std::shared_ptr<Reservation::Slot>& slot, std::optional<QaRecord> record);
  void write_ready_locked();

  std::mutex lock_;  // the order, the folder step and both appends of each record
  std::deque<std::shared_ptr<Reservation::Slot>> waiting_;
};

}  // namespace qv::main_shell
