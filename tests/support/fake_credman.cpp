/*
 * Keeps credentials in a map keyed by target name and type, standing in for the Windows credential
 * calls. Writes, reads and deletes each count the call first, then return a scripted error if one
 * is set, then check the arguments, and only then lock and touch the map. A block handed out by a
 * read stays counted as live until it is passed to free. Tests can also plant and inspect records
 * directly, which skips the counters, scripted errors and checks.
 */
#include "support/fake_credman.h"

namespace qv::test {

using namespace qv::win;

namespace {
BOOL fail(DWORD code) {
  SetLastError(code);
  return FALSE_;
}
}  // namespace

BOOL FakeCredentialFacility::write(CREDENTIALW* credential, DWORD flags) {
  ++writes_;
  if (DWORD code = fail_write.load()) return fail(code);
  if (DWORD code = detail::check_write(credential, flags)) return fail(code);
  CredentialValues v = detail::values_of(*credential);
  std::lock_guard<std::mutex> lock(mutex_);
  // The key copies the name before v is moved from on the next line; a second write to the same
  // name and type replaces the record.
  Key key{v.target_name, v.type};
  records_[key] = Stored{std::move(v), 0};
  return TRUE_;
}

BOOL FakeCredentialFacility::read(LPCWSTR target_name, DWORD type, DWORD flags, CREDENTIALW** credential) {
  ++reads_;
  if (DWORD code = fail_read.load()) return fail(code);
  if (DWORD code = detail::check_read(target_name, flags, credential)) return fail(code);
  *credential = nullptr;
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = records_.find(Key{target_name, type});
  if (it == records_.end()) return fail(ERROR_NOT_FOUND);
  CREDENTIALW* block = detail::make_block(it->second.values);
  if (!block) return fail(ERROR_NOT_ENOUGH_MEMORY);
  // A record without a blob reports its stored size: planted with size 16 it claims 16 bytes,
  // while one stored by write claims 0.
  if (!it->second.values.blob) block->CredentialBlobSize = it->second.null_blob_size;
  ++live_;
  *credential = block;
  return TRUE_;
}

BOOL FakeCredentialFacility::remove(LPCWSTR target_name, DWORD type, DWORD flags) {
  ++deletes_;
  if (DWORD code = fail_delete.load()) return fail(code);
  if (DWORD code = detail::check_delete(target_name, flags)) return fail(code);
  std::lock_guard<std::mutex> lock(mutex_);
  if (records_.erase(Key{target_name, type}) == 0) return fail(ERROR_NOT_FOUND);
  return TRUE_;
}

void FakeCredentialFacility::free(void* buffer) {
  ++frees_;
  // A null buffer counts as a free call but leaves the live count alone.
  if (buffer) --live_;
  detail::free_block(buffer);
}

void FakeCredentialFacility::plant(const std::string& target, std::optional<std::string> blob, DWORD blob_size,
                                   DWORD type) {
  CredentialValues v;
  v.type = type;
  v.target_name = to_wide(target);
  v.blob = std::move(blob);
  Key key{v.target_name, type};
  std::lock_guard<std::mutex> lock(mutex_);
  records_[key] = Stored{std::move(v), blob_size};
}

std::optional<CredentialValues> FakeCredentialFacility::record(const std::string& target, DWORD type) const {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = records_.find(Key{to_wide(target), type});
  if (it == records_.end()) return std::nullopt;
  return it->second.values;
}

size_t FakeCredentialFacility::size() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return records_.size();
}

}  // namespace qv::test
