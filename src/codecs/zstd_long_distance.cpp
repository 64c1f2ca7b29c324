#include "codecs/zstd_long_distance.h"

#include "codecs/zstd_match_state.h"
#include "codecs/zstd_xxhash.h"
#include <algorithm>
#include <memory>

namespace codecs {

// The first four are fixed; the rest come from splitmix64 seeded with 0x5A17D15C0FFEE123.
const std::array<std::uint64_t, 256> gearTable = {
    0xF5B8F72C5F77775C, 0x84935F266B7AC412, 0xB647ADA9CA730CCC,
    0xB065BB4B114FB1DE, 0xF2FFBBCAC272B763, 0x77CCF6004611CD4F,
    0xB896CF323AA3509C, 0xFED22A4B9BB98581, 0xC0FAAAD9E5CFC021,
    0x5AB7B09DDBC79F65, 0x2A9D145AC29B3D90, 0xFBCB0B7777743E97,
    0xC19F5D4D5B1770C2, 0x0EE88A2AEFE4FD1B, 0x33DB19C342DF51AF,
    0x19192AEE84B1951D, 0x5BCD188930A5BBDC, 0x6CE7AD5C92DE28FC,
    0x7848089B36DD76C9, 0x02738BDC346EF18B, 0x5663DAE9A5F270C7,
    0xC527D0A9670BEFAF, 0x0A0548652B07F0AC, 0x40E961CC0DEC99DE,
    0xA3DA61A27E8C5DC6, 0xF185758488266341, 0x019C2B05EBAD327A,
    0xCC5D3D3E038334FD, 0xD53557D57FF1A8D0, 0xF4E7D9DCF6652897,
    0xF74C72CB914A6CEF, 0x3C668A1313EF403A, 0x266A63AC8144735D,
    0x6DD1C3740A1481C4, 0xC7C2117717B2E643, 0x0B583341E40B0D70,
    0xFA5BDF4878DAD3E6, 0x36AF242C19EC6B35, 0xEC81C61BB476DCEC,
    0x2525C4BDECB0ABAE, 0xC170698EAD8AD047, 0xA96892F6D32BEF02,
    0xFF5F88A4DF5C4C38, 0xB55547D471CD9DB9, 0xD111EA5282ABDAD3,
    0x7803D60840214F8D, 0x68F3C0149BCE0736, 0x198A715A9B455ED0,
    0xF428892953DA2DA4, 0xD8AB3EDA56715D45, 0x72563D2A78D65353,
    0x1F69EE43C1D8EFF5, 0xC249A53A9E9CF1E6, 0x755EF2FDE76AB675,
    0x98CC07741D38FE9C, 0xB6DE13FC535017C0, 0xE62F02536E6F4439,
    0x490FC9888A3208A7, 0x6B646575F26A7699, 0xD8A9E19D601F79EC,
    0xBEB2120549525116, 0x1E661B70936DA165, 0x330559E0E36FD83E,
    0x38CF56A97C357D56, 0xAF4EC510B989807F, 0x94A990792A11EB3A,
    0xE1F1C9A161544F7E, 0x786A12AF0C111D0B, 0x192D8FB239715F93,
    0xD36874A723EAFEE1, 0x5CAFE5BF4ED4E32B, 0x6068ED67E83E3DC7,
    0x798E9B092614BC0E, 0x2078CAF770F669C4, 0xD9D1A97616E7B8D3,
    0x61365A98D14056EF, 0xD3D48A4C49FA6B6E, 0x8B952F9009247D9D,
    0xD9CAF4D21E3BC5AE, 0x8DA4DE7046D3A2D2, 0xE737D1F3363793E7,
    0x5129B67192F611B0, 0x97F744824D10BD72, 0xE057B7C4CF74810A,
    0xD13BCDC27A6678E4, 0xEC076EA1C20E5057, 0x68350BFB4315CCB2,
    0x76DE88DEC75D3002, 0x5052B94BE28AE9B9, 0x0C18364A019FB537,
    0x39B0B783641495CD, 0xB61F977B788C49EF, 0x1DD646434E280667,
    0xCFD904798366D507, 0xCFC1E2DFA7929971, 0x8BB8E09A57FACF25,
    0x97E1114D5C38319F, 0x7F47B70D836BB121, 0xB57299D6EAEE7468,
    0xDA9E5E6AF4D867B8, 0xAEBB4EA538135655, 0x80AE82020483C263,
    0x246AFADAE4607DEA, 0x90E21A5B34A6C80B, 0xCB319DC22E9ED8F9,
    0x250FA8E46E15831B, 0x9BE9D765D3556DCA, 0x3550F71BA3D47B3E,
    0x0B66523FCD8D92A5, 0x4263782373CE67B7, 0xABC6A60CD3AD5007,
    0xB2D117204FABC404, 0xE273F6FB9B0C458A, 0xDEAAAEDDBB08D9BF,
    0x1CC51713D2AE6533, 0xDD7F2AD78D79B1A4, 0xE14B7E0EF4B958D4,
    0x6030E3BCC349AD03, 0x67E2120585EBEF90, 0x78738CCA62C37BCE,
    0xDD430B7490FB95DA, 0x9EF2D07B89B4FBF9, 0x6F95AF95CF8C9DED,
    0xBE0BFD888745AB7A, 0x2AA011CF629E878F, 0x7C4E52907C2E9372,
    0x4F0E8AEDB4CC0885, 0x6EBC629E8CF2D2A3, 0x0795C279BA0A5201,
    0x0058078593487D6A, 0xF71BE74F0135099B, 0x6BE630EC0191096A,
    0x702DEEC48A4FADF5, 0x59E21A52B13736BF, 0xDB7C4F982D79B3C0,
    0xFE68744D20F168FC, 0xDB2058B582D4D69B, 0xE27497F4782C08A6,
    0x5ECC0E06CFB8450A, 0x43F9DBEEC4670150, 0x51A418A8EAFCBA52,
    0x35E3966D3CF7DF9E, 0x6B089C7D19B49B71, 0x9A83C87B6997F871,
    0x43ED37317F2C3D18, 0x4CE7EC435050D868, 0x4AC776153F2626E3,
    0xC3676CD5C7667CCD, 0xF50A39206348EF26, 0x2EA7BF0DDF09F97D,
    0x0271E40665EF1684, 0xA73A32E746901D7D, 0x61A2B93C1674B82B,
    0xAE95D29F7DC64C75, 0x35376235714522E0, 0xEBB82B2638449AA6,
    0x69C01A1D7830E6FC, 0x4E97B143C2BA5444, 0xCE28FC877BA9FFFF,
    0xBF2903A1E99CBE12, 0x5F482176907228DB, 0xDE77F5345B6BDA8F,
    0x95A209FE3DA67DD4, 0x57A5AAE5CD3DD966, 0xC16925EB7228E86E,
    0x2950E6F5C75B5181, 0x5375C5A5ACA5930C, 0xCCCA5C8B3F1BE53B,
    0x8DFC37ECDC5B0C07, 0xA27631D93B393952, 0xBDBB84A07D0CDECE,
    0x18908081A7A2BA43, 0x59B0F38CC9D3FE3A, 0x9D3D159366EFF61B,
    0x3FEB754831770B44, 0x694719D499212DF9, 0xD97FC49403914755,
    0xEED149101F48E4E0, 0x93F6FF5E35752502, 0xB289DB8FE6921C64,
    0x24C1FC39192C066C, 0x707D754C70F9301A, 0xEC4F1364946928AA,
    0xDA5E79D4417A1128, 0xEC8D9D023D35544B, 0x06664E3120B3C0DF,
    0x06CD56C04ABA21C1, 0x6B913B4816C719FC, 0x9F4C661664A000EB,
    0xC8327E9E253C87CF, 0x5F2D8047B24C6121, 0xC5F02FEF475CB67C,
    0x865427219123F838, 0x6EE674B2330AD1B0, 0x91B533E1A1CA53BB,
    0x6A29C36AF070BF8D, 0x9A99BC75377CC722, 0x1AD016EFA9C5DCEE,
    0x61F0B1CBE09DEDC0, 0x6386E0315FC7E422, 0xB92DB4F82C47283C,
    0xD55E699AF24F7358, 0x39ED8CA367152F6D, 0x1D18DFFAF04414E9,
    0x7FB3FFE2A603AB0C, 0x0B37E8D520DAA204, 0x9ADADFFCCEEE0639,
    0x900ECC3807661F9A, 0x1613AB6CF4346FAB, 0x8F998D95CD7341AF,
    0xF8737D1466E8B350, 0xFA5CC341560E10D9, 0x01547DACC7DBD038,
    0xAEDC6BCAED5B2DB2, 0x6CE4ABAD8288E389, 0x4309255F0A0E128C,
    0xC0251BFB09C502DE, 0x255619835FA3C4EA, 0xA188BAA4CC030AB3,
    0xC4EEDCB41B479FD2, 0xF355E6A2C2455B50, 0x971E5F87E58CBF23,
    0xA6CB09658481955B, 0x97ED70BB2605FAC1, 0x025D2056979A9859,
    0xE286BA335983BF43, 0x686310765555E7C2, 0x0032B60C371C55CF,
    0x93D8A3103301BE7C, 0x229C8A644F8DECA7, 0x59F3CA65D5641E46,
    0x847470AE93565204, 0xB2739B9EFB64B356, 0xF7FD365E03EFF9D9,
    0xD8B514A12BAFD168, 0x4F799E005B9993A1, 0xD0C74765DF604386,
    0xDFE7A1C3A59EA064, 0xA74814384AEEF30C, 0x3555DC6C0D51E7CD,
    0x71578A8CF15118BD, 0xCD59520BB7540F68, 0x516059BD6BD91732,
    0x7DBF0BE25B81A4F8, 0xF7C04A40EF342395, 0x81C0C2CB03DC222F,
    0xA9F2024B7DCF79F8, 0x4B6137FC99A7BC02, 0xB0C22A09151AAC3A,
    0x810843E240E2F9F3, 0xB84353FB13F080FB, 0xD36EE6A44DEA4825,
    0x767FBB56943D7070, 0x2AACF692386084D1, 0x61AE4A6E01F19317,
    0x48F50734CC3A4D76,
};

ZstdLongDistanceParameters ZstdLongDistanceParameters::derive(ZstdStrategy strategy, int windowLog)
{
    const int s = static_cast<int>(strategy);
    ZstdLongDistanceParameters p;
    p.hashRateLog = 7 - s / 3;
    p.hashLog = std::clamp(windowLog - p.hashRateLog, 6, 30);
    p.minMatchLength = s < 8 ? 64 : 32;
    p.bucketSizeLog = std::min(std::clamp(s, 4, 8), p.hashLog);
    p.bucketCountLog = p.hashLog - p.bucketSizeLog;
    const int b = static_cast<int>(std::min<std::uint32_t>(p.minMatchLength, 64));
    const std::uint64_t rate = (std::uint64_t{1} << p.hashRateLog) - 1;
    p.stopMask = p.hashRateLog > 0 && p.hashRateLog <= b ? rate << (b - p.hashRateLog) : rate;
    return p;
}

ZstdLongDistanceMatcher::ZstdLongDistanceMatcher(const ZstdLongDistanceParameters& parameters, int windowLog,
                                                 std::size_t blockSize)
    : m_parameters(parameters),
      m_window(std::uint32_t{1} << windowLog),
      m_table(std::size_t{1} << parameters.hashLog),
      m_bucketCursors(std::size_t{1} << parameters.bucketCountLog),
      m_rawSequences(blockSize / parameters.minMatchLength + 1)
{
}

const ZstdRawSequenceStore* runLongDistanceMatcher(ZstdMatchState& state, const std::uint8_t* buffer,
                                                   std::uint32_t blockStart, std::uint32_t blockEnd)
{
    const ZstdParameters& p = state.parameters();
    if (!state.longDistance)
        state.longDistance = std::make_unique<ZstdLongDistanceMatcher>(
            ZstdLongDistanceParameters::derive(p.strategy, p.windowLog), p.windowLog,
            static_cast<std::size_t>(p.blockSize()));
    ZstdRawSequenceStore& store = state.longDistance->rawSequences();
    state.longDistance->generateLongMatches(buffer, blockStart, blockEnd, store);
    return &store;
}

void ZstdLongDistanceMatcher::lowerPositions(std::uint32_t amount)
{
    for (Entry& e : m_table)
        e.value = e.value <= amount ? 0 : e.value - amount;
    m_ldmLowValue = m_ldmLowValue > amount + 1 ? m_ldmLowValue - amount : 1;
}

void ZstdLongDistanceMatcher::insert(const Split& split)
{
    std::uint8_t& cursor = m_bucketCursors[split.bucket];
    const std::size_t slot = (std::size_t{split.bucket} << m_parameters.bucketSizeLog) + cursor;
    m_table[slot] = {split.position + 1, split.checksum};
    cursor = static_cast<std::uint8_t>((cursor + 1u) & ((1u << m_parameters.bucketSizeLog) - 1));
}

void ZstdLongDistanceMatcher::generateLongMatches(const std::uint8_t* buffer, std::uint32_t blockStart,
                                                  std::uint32_t blockEnd, ZstdRawSequenceStore& store)
{
    store.count = 0;
    constexpr std::uint32_t kChunk = 1 << 20;
    std::uint32_t leftover = 0;
    for (std::uint32_t start = blockStart; start < blockEnd && !store.full(); start += kChunk) {
        const std::uint32_t end = std::min(blockEnd, start + std::min(kChunk, blockEnd - start));
        if (end > m_window)
            m_ldmLowValue = std::max(m_ldmLowValue, end - m_window + 1);
        const std::uint32_t size = end - start;
        if (size < m_parameters.minMatchLength) {
            leftover += size;
            continue;
        }
        const std::size_t before = store.count;
        const std::uint32_t rest = scan(buffer, start, end, store);
        if (store.count > before) {
            store.sequences[before].literalLength += leftover;
            leftover = rest;
        } else {
            leftover += size;
        }
    }
}

std::uint32_t ZstdLongDistanceMatcher::scan(const std::uint8_t* buffer, std::uint32_t start, std::uint32_t end,
                                            ZstdRawSequenceStore& store)
{
    const ZstdLongDistanceParameters& lp = m_parameters;
    const std::uint32_t minMatch = lp.minMatchLength;
    const std::uint32_t bucketMask = (1u << lp.bucketCountLog) - 1;
    const std::size_t bucketSize = std::size_t{1} << lp.bucketSizeLog;
    std::uint32_t anchor = start;
    std::uint64_t hash = 0xFFFFFFFF;
    std::uint32_t p = start + minMatch;
    const std::uint32_t limit = end > 8 ? end - 8 : 0;
    while (p < limit) {
        std::size_t splitCount = 0;
        std::uint32_t hashed = 0;
        const std::uint32_t available = limit - p;
        while (hashed < available && splitCount < m_splits.size()) {
            hash = hash * 2 + gearTable[buffer[p + hashed]];
            ++hashed;
            if ((hash & lp.stopMask) == 0)
                m_splits[splitCount++].position = p + hashed - minMatch;
        }
        for (std::size_t i = 0; i < splitCount; ++i) {
            Split& split = m_splits[i];
            const std::uint64_t digest = Xxh64::hash({buffer + split.position, minMatch});
            split.bucket = static_cast<std::uint32_t>(digest) & bucketMask;
            split.checksum = static_cast<std::uint32_t>(digest >> 32);
        }
        for (std::size_t i = 0; i < splitCount; ++i) {
            const Split& split = m_splits[i];
            const std::uint32_t x = split.position;
            if (x < anchor) {
                insert(split);
                continue;
            }
            const Entry* bucket = m_table.data() + (std::size_t{split.bucket} << lp.bucketSizeLog);
            std::uint32_t bestTotal = 0;
            std::uint32_t bestForward = 0;
            std::uint32_t bestBackward = 0;
            std::uint32_t bestPosition = 0;
            for (std::size_t k = 0; k < bucketSize; ++k) {
                const Entry& e = bucket[k];
                if (e.checksum != split.checksum || e.value <= m_ldmLowValue)
                    continue;
                const std::uint32_t candidate = e.value - 1;
                if (candidate >= x)
                    continue;
                const auto forward = static_cast<std::uint32_t>(countMatch(buffer, x, candidate, end));
                if (forward < minMatch)
                    continue;
                std::uint32_t backward = 0;
                while (x - backward > anchor && candidate - backward > m_ldmLowValue &&
                       buffer[x - backward - 1] == buffer[candidate - backward - 1])
                    ++backward;
                if (forward + backward > bestTotal) {
                    bestTotal = forward + backward;
                    bestForward = forward;
                    bestBackward = backward;
                    bestPosition = candidate;
                }
            }
            if (bestTotal == 0) {
                insert(split);
                continue;
            }
            if (store.full())
                return end - anchor;
            store.sequences[store.count++] = {x - bestBackward - anchor, bestTotal, x - bestPosition};
            insert(split);
            anchor = x + bestForward;
            if (anchor > p + hashed) {
                p = anchor - hashed;
                break;
            }
        }
        p += hashed;
    }
    return end > anchor ? end - anchor : 0;
}

}  // namespace codecs
