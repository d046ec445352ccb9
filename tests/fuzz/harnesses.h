#pragma once
// The fuzz harnesses' entry points. Each takes one input as libFuzzer gives it and returns 0;
// a broken invariant or any exception other than the client's own wire::Error escapes.
// Built into the libFuzzer programs (TARIFA_LIBFUZZER) and into the replay test.

#include <cstddef>
#include <cstdint>

namespace fuzz {

// The greeting and the login exchange. Input: flags byte, then the server's bytes.
int loginExchange(const uint8_t* data, size_t size);
// Answers to COM_QUERY and COM_INIT_DB after a canned login, and the packet parsers.
int queryAnswer(const uint8_t* data, size_t size);
// The statement-text scanner, parameter literals in both escape forms, value texts.
int statementText(const uint8_t* data, size_t size);

}  // namespace fuzz
