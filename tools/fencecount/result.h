// How a step of the host program fails: a one-line message and the exit
// code the program ends with. Helpers return these up to main, which
// releases what it opened and then exits.
#ifndef FENCECOUNT_TOOLS_RESULT_H
#define FENCECOUNT_TOOLS_RESULT_H

#include <optional>
#include <string>
#include <utility>

namespace fencecount::host {

constexpr int kExitOk = 0;
constexpr int kExitRuntimeError = 1;  // input, output or library failure
constexpr int kExitUsage = 2;         // malformed command line
// A run stopped by a signal exits 128 + the signal: 130 for SIGINT, 143 for SIGTERM.

struct Failure {
    int exitCode = kExitRuntimeError;
    std::string message;
};

inline Failure usageError(std::string message) { return {kExitUsage, std::move(message)}; }
inline Failure runtimeError(std::string message) { return {kExitRuntimeError, std::move(message)}; }

// Success, or the failure that ends the run.
class Status {
public:
    Status() = default;
    Status(Failure failure) : failure_(std::move(failure)) {}  // implicit: `return usageError(...)`
    bool ok() const { return !failure_.has_value(); }
    const Failure& failure() const { return *failure_; }

private:
    std::optional<Failure> failure_;
};

// A value, or the failure that left none.
template <typename T>
class Result {
public:
    Result(T value) : value_(std::move(value)) {}
    Result(Failure failure) : failure_(std::move(failure)) {}
    bool ok() const { return value_.has_value(); }
    T& value() { return *value_; }
    const T& value() const { return *value_; }
    const Failure& failure() const { return failure_; }

private:
    std::optional<T> value_;
    Failure failure_;
};

}  // namespace fencecount::host

#endif
