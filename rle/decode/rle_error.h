// Errors of the codec: one enum, one message function, and a small result
// type that holds either a value or the error with an optional detail (the
// operating system's reason for a failed file operation, say).
#pragma once

#include <cassert>
#include <string>
#include <utility>
#include <variant>

namespace tarvo::rle {

enum class Error {
    // Decoding
    NotCompressed, // shorter than the header, or no "RL" magic
    TooLarge,      // width x height above the caller's pixel limit
    // Encoding
    SideTooLarge,   // a side above 65535 pixels, which the header cannot hold
    TooManyColours, // more than 65535 distinct colour words, black included
    BadPicture,     // a pixel buffer smaller than its stated size
    // Files
    ReadFailed,
    // Any step
    OutOfMemory, // a buffer the picture needs could not be had
};

// A fixed English sentence for each error, without the detail.
const char* errorMessage(Error e);

struct Failure {
    Error error;
    std::string detail; // may be empty

    // errorMessage(error), then ": detail" when there is one.
    std::string message() const;
};

template <class T> class Result {
public:
    Result(T value) : state_(std::move(value)) {}
    Result(Failure failure) : state_(std::move(failure)) {}
    Result(Error error, std::string detail = {}) : state_(Failure{error, std::move(detail)}) {}

    bool ok() const { return state_.index() == 0; }
    explicit operator bool() const { return ok(); }

    T& value() & {
        assert(ok());
        return std::get<0>(state_);
    }
    const T& value() const& {
        assert(ok());
        return std::get<0>(state_);
    }
    T&& value() && {
        assert(ok());
        return std::get<0>(std::move(state_));
    }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }

    const Failure& failure() const {
        assert(!ok());
        return std::get<1>(state_);
    }
    Error error() const { return failure().error; }

private:
    std::variant<T, Failure> state_;
};

} // namespace tarvo::rle
