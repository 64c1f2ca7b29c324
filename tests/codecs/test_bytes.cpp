#include "test_bytes.h"

#include <cstring>
#include <iterator>

namespace codecs::test {

Bytes randomBytes(std::size_t count, std::uint64_t seed)
{
    Bytes out(count);
    std::uint64_t state = seed * 0x9E3779B97F4A7C15ull + 1;
    for (auto& byte : out) {
        state ^= state >> 12;
        state ^= state << 25;
        state ^= state >> 27;
        byte = static_cast<std::uint8_t>((state * 0x2545F4914F6CDD1Dull) >> 56);
    }
    return out;
}

Bytes textBytes(std::size_t count, std::uint64_t seed)
{
    static const char* const words[] = {
        "the", "of", "and", "a", "to", "in", "is", "you", "that", "it", "he", "was", "for", "on", "are", "as",
        "with", "his", "they", "at", "be", "this", "have", "from", "or", "one", "had", "by", "word", "but",
        "not", "what", "all", "were", "we", "when", "your", "can", "said", "there", "use", "an", "each",
        "which", "she", "do", "how", "their", "if", "will", "up", "other", "about", "out", "many", "then",
        "them", "these", "so", "some", "her", "would", "make", "like", "him", "into", "time", "has", "look",
        "two", "more", "write", "go", "see", "number", "no", "way", "could", "people", "my", "than", "first",
        "water", "been", "call", "who", "oil", "its", "now", "find", "long", "down", "day", "did", "get",
        "come", "made", "may", "part", "session", "candidate", "window", "archive", "stream", "block",
    };
    const Bytes choices = randomBytes(count + 16, seed);
    Bytes out;
    out.reserve(count + 16);
    std::size_t next = 0;
    std::size_t lineLength = 0;
    while (out.size() < count) {
        const std::uint8_t pick = choices[next++ % choices.size()];
        const char* word = words[(pick * 7 + choices[next++ % choices.size()]) % std::size(words)];
        for (const char* c = word; *c; ++c)
            out.push_back(static_cast<std::uint8_t>(*c));
        lineLength += std::strlen(word) + 1;
        if (pick % 17 == 0)
            out.push_back(',');
        if (pick % 29 == 0)
            out.push_back('.');
        if (lineLength > 70) {
            out.push_back('\n');
            lineLength = 0;
        } else {
            out.push_back(' ');
        }
    }
    out.resize(count);
    return out;
}

Bytes CollectingSink::joined() const
{
    Bytes out;
    for (const auto& piece : pieces)
        out.insert(out.end(), piece.begin(), piece.end());
    return out;
}

}  // namespace codecs::test
