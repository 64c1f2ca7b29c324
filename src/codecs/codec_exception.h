#pragma once

#include <cstdint>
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

// A wrong or missing password for encrypted data.
class PasswordException : public CodecException {
public:
    using CodecException::CodecException;
};

// Output, or a declared window, above the limit the caller set.
class SizeLimitException : public CodecException {
public:
    using CodecException::CodecException;
};

// A stored checksum that does not match the data.
class ChecksumException : public CodecException {
public:
    using CodecException::CodecException;
};

// An authentication code that does not match the data.
class MacMismatchException : public ChecksumException {
public:
    using ChecksumException::ChecksumException;
};

// "The decoded data is larger than the <limit> bytes allowed".
std::string sizeLimitMessage(std::int64_t limit);

// A value outside its valid range; names the value, as in "position".
class RangeError : public std::out_of_range {
public:
    RangeError(std::string name, std::int64_t value, std::int64_t minimum, std::int64_t maximum);
    const std::string& name() const { return m_name; }
    std::int64_t value() const { return m_value; }

private:
    std::string m_name;
    std::int64_t m_value;
};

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
    // With the offending value, which the text shows in parentheses.
    ArgumentError(std::string name, std::string message, std::string value);
    const std::string& name() const { return m_name; }
    const std::string& message() const { return m_message; }
    const std::string& value() const { return m_value; }

private:
    std::string m_name;
    std::string m_message;
    std::string m_value;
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
