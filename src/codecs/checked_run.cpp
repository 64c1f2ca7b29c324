#include "codecs/checked_run.h"

#include <stdexcept>
#include <typeinfo>

namespace codecs {

namespace {

[[noreturn]] void raiseInvalid(std::string_view label, const std::exception& error)
{
    throw CodecFormatException("Invalid " + std::string(label) + " data: " + error.what());
}

}  // namespace

bool runChecked(std::string_view label, bool keepChecksumErrors, bool strict, const std::function<bool()>& body)
{
    try {
        if (body())
            return true;
    } catch (const PasswordException&) {
        throw;
    } catch (const SizeLimitException&) {
        throw;
    } catch (const MacMismatchException&) {
        throw;
    } catch (const ChecksumException& e) {
        if (strict && keepChecksumErrors)
            throw;
        if (strict)
            throw CodecFormatException(e.what());
        return false;
    } catch (const CodecException&) {
        if (strict)
            throw;
        return false;
    } catch (const FormatError& e) {
        if (strict)
            raiseInvalid(label, e);
        return false;
    } catch (const std::out_of_range& e) {
        if (strict)
            raiseInvalid(label, e);
        return false;
    } catch (const std::range_error& e) {
        if (strict)
            raiseInvalid(label, e);
        return false;
    } catch (const TypeError& e) {
        if (strict)
            raiseInvalid(label, e);
        return false;
    } catch (const std::bad_cast& e) {
        if (strict)
            raiseInvalid(label, e);
        return false;
    }
    if (strict)
        throw CodecFormatException("Invalid " + std::string(label) + " data");
    return false;
}

}  // namespace codecs
