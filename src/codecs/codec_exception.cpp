#include "codecs/codec_exception.h"

#include <string>
#include <typeinfo>
#include <utility>

namespace codecs {

ArgumentError::ArgumentError(std::string name, std::string message)
    : std::invalid_argument(name + ": " + message)
    , m_name(std::move(name))
    , m_message(std::move(message))
{
}

ArgumentError::ArgumentError(std::string name, std::string message, std::string value)
    : std::invalid_argument(name + ": " + message + " (" + value + ")")
    , m_name(std::move(name))
    , m_message(std::move(message))
    , m_value(std::move(value))
{
}

std::string sizeLimitMessage(std::int64_t limit)
{
    return "The decoded data is larger than the " + std::to_string(limit) + " bytes allowed";
}

RangeError::RangeError(std::string name, std::int64_t value, std::int64_t minimum, std::int64_t maximum)
    : std::out_of_range(name + ": " + std::to_string(value) + " is not in the range " + std::to_string(minimum)
                        + " to " + std::to_string(maximum))
    , m_name(std::move(name))
    , m_value(value)
{
}

std::exception_ptr CodecErrorWrap(std::exception_ptr error, std::string_view prefix)
{
    if (!error)
        return error;
    const auto wrapped = [&](const std::exception& e) {
        std::string message(prefix);
        message += e.what();
        return std::make_exception_ptr(CodecException(message));
    };
    try {
        std::rethrow_exception(error);
    } catch (const CodecException&) {
        return error;
    } catch (const FormatError& e) {
        return wrapped(e);
    } catch (const std::out_of_range& e) {
        return wrapped(e);
    } catch (const std::range_error& e) {
        return wrapped(e);
    } catch (const TypeError& e) {
        return wrapped(e);
    } catch (const std::bad_cast& e) {
        return wrapped(e);
    } catch (...) {
        return error;
    }
}

}  // namespace codecs
