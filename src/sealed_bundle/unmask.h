#pragma once
// The keystream mask of the sealed store: byte j of the output is byte j of the input XOR byte
// (j mod 32) of SHA-256(key || salt || big-endian u32 j/32). The same call masks and unmasks.
// This file and unmask.cpp are also compiled into the build-time generator, so the store is
// always masked by the very code that unmasks it.
#include <cstdint>
#include <string>
#include <string_view>

namespace qv::sealed_bundle {

// The largest input: 2^32 keystream blocks of 32 bytes; past it the counter would wrap.
inline constexpr uint64_t kUnmaskMaxBytes = uint64_t{1} << 37;

// std::overflow_error (before any digest) for an input past kUnmaskMaxBytes.
std::string _unmask(std::string_view data, std::string_view salt);

namespace detail {
// _unmask with the key given (the store's key is a generated constant).
std::string unmask_with_key(std::string_view key, std::string_view data, std::string_view salt);
}  // namespace detail

}  // namespace qv::sealed_bundle
