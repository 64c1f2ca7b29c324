#pragma once

#include <exception>
#include <stdexcept>
#include <string>
#include <string_view>

namespace codecs {

// Input that does not have the form a reader expects. Every codec failure is one.
class FormatError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Bad or uncodable data in one of the codecs. The root of the codec exception family:
// catching it (or its second name below) catches every codec failure.
class CodecException : public FormatError {
public:
    using FormatError::FormatError;
};

// The name the archive and decoder code use for the same root.
using CodecFormatException = CodecException;

// A value of the wrong kind where the code expected another (the counterpart of a failed cast).
class TypeError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// An operation called in a state that does not allow it, such as adding to a closed sink.
class StateError : public std::logic_error {
public:
    using std::logic_error::logic_error;
};

// A caller passed a bad argument; names the argument.
class ArgumentError : public std::invalid_argument {
public:
    ArgumentError(std::string name, std::string message);
    const std::string& name() const { return m_name; }
    const std::string& message() const { return m_message; }

private:
    std::string m_name;
    std::string m_message;
};

// An operation that this object does not offer, such as reading back a streamed result.
class UnsupportedOperationError : public std::logic_error {
public:
    using std::logic_error::logic_error;
};

// The error a codec operation raises in place of `error`. Codec exceptions and errors outside the
// converted kinds pass unchanged (state, argument and unsupported-operation errors, bad_alloc,
// anything else). Format errors that are no CodecException, range errors (std::out_of_range,
// std::range_error), TypeError and std::bad_cast become a CodecException whose message is `prefix`
// followed by the error's text.
std::exception_ptr CodecErrorWrap(std::exception_ptr error, std::string_view prefix = {});

}  // namespace codecs
