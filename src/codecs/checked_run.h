#pragma once

#include "codecs/byte_stream_sinks.h"
#include "codecs/codec_exception.h"
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

namespace codecs {

// Runs one decoding step and gives its failures their final form. The body returns true when it
// produced its result and false when it found the data not valid. Password, size-limit and MAC
// failures always pass; a checksum failure passes with keepChecksumErrors and strict, becomes a
// plain CodecFormatException when strict alone, and false otherwise; other codec failures pass
// when strict and give false otherwise; format, range and type errors of other origin become
// "Invalid <label> data: <text>" when strict and false otherwise. Anything else passes unchanged.
// A body that returns false in strict mode raises "Invalid <label> data".
bool runChecked(std::string_view label, bool keepChecksumErrors, bool strict, const std::function<bool()>& body);

// Runs the body with the caller's sink, or, given a limit, with a SizeCappedOutput over it. A body
// that passed the limit raises SizeLimitException even when it caught the error itself. A negative
// limit raises ArgumentError "maxOutputSize" "is negative".
template <typename Body>
auto runCapped(OutputSink& sink, std::optional<std::int64_t> maxOutputSize, Body&& body) -> decltype(body(sink))
{
    if (!maxOutputSize)
        return body(sink);
    if (*maxOutputSize < 0)
        throw ArgumentError("maxOutputSize", "is negative", std::to_string(*maxOutputSize));
    SizeCappedOutput capped(sink, *maxOutputSize);
    try {
        if constexpr (std::is_void_v<decltype(body(sink))>) {
            body(static_cast<OutputSink&>(capped));
            if (capped.exceeded())
                throw SizeLimitException(sizeLimitMessage(*maxOutputSize));
        } else {
            auto result = body(static_cast<OutputSink&>(capped));
            if (capped.exceeded())
                throw SizeLimitException(sizeLimitMessage(*maxOutputSize));
            return result;
        }
    } catch (...) {
        if (capped.exceeded())
            throw SizeLimitException(sizeLimitMessage(*maxOutputSize));
        throw;
    }
}

}  // namespace codecs
