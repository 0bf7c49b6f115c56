// FITS files built card by card for tests, independent of CFITSIO: what a reader is checked against.
#pragma once

#include <bit>
#include <cstdint>
#include <string>
#include <vector>

namespace fits_fixtures {

using Bytes = std::vector<unsigned char>;

// Name in columns 1 to 8, "= " in 9 and 10, the value right-aligned to end in column 30: "16" gets
// 18 spaces before it. A value over 20 characters starts in column 11, and anything past column 80
// is cut.
inline std::string card(const std::string& name, const std::string& value) {
    std::string c = name;
    c.resize(8, ' ');
    c += "= ";
    c += std::string(value.size() < 20 ? 20 - value.size() : 0, ' ') + value;
    c.resize(80, ' ');
    return c;
}

// Strings start at column 11 and are padded inside the quotes to at least 8 characters; the 9
// counts the opening quote, so "M" becomes M and seven spaces.
inline std::string text_card(const std::string& name, const std::string& text) {
    std::string quoted = "'" + text;
    if (quoted.size() < 9) quoted.resize(9, ' ');
    quoted += "'";
    std::string c = name;
    c.resize(8, ' ');
    c += "= " + quoted;
    c.resize(80, ' ');
    return c;
}

// A primary HDU: the cards, END unless left out, the header padded to 2880 bytes, then `data` padded too.
inline Bytes fits_bytes(const std::vector<std::string>& cards, const Bytes& data, bool with_end = true,
                        bool pad_data = true) {
    std::string header;
    for (const auto& c : cards) header += c;
    if (with_end) header += std::string("END").append(77, ' ');
    // Rounds up to whole blocks: three cards and END are 320 bytes and become 2880, while an exact
    // multiple stays as it is.
    header.resize((header.size() + 2879) / 2880 * 2880, ' ');
    Bytes out(header.begin(), header.end());
    out.insert(out.end(), data.begin(), data.end());
    // The header already fills whole blocks, so rounding the total pads only the data, and empty
    // data adds nothing.
    if (pad_data) out.resize((out.size() + 2879) / 2880 * 2880, 0);
    return out;
}

// Axes go in FITS order, the fastest-varying first: {3, 2} gives NAXIS = 2, NAXIS1 = 3, NAXIS2 =
// 2.
inline std::vector<std::string> image_cards(int bitpix, std::vector<int> axes) {
    std::vector<std::string> cards = {card("SIMPLE", "T"), card("BITPIX", std::to_string(bitpix)),
                                      card("NAXIS", std::to_string(axes.size()))};
    for (std::size_t i = 0; i < axes.size(); ++i)
        cards.push_back(card("NAXIS" + std::to_string(i + 1), std::to_string(axes[i])));
    return cards;
}

// Stored values in FITS's big-endian form for a BITPIX.
inline Bytes samples(int bitpix, const std::vector<double>& values) {
    Bytes out;
    // Shifting out the highest byte first gives big-endian output on any host: 258 in two bytes is
    // 1, 2.
    const auto put = [&](std::uint64_t bits, int bytes) {
        for (int i = bytes - 1; i >= 0; --i) out.push_back(static_cast<unsigned char>(bits >> (8 * i)));
    };
    for (const double v : values) {
        switch (bitpix) {
            case 8:
                put(static_cast<std::uint64_t>(v), 1);
                break;
            case 16:
                // Through the signed type first, as converting a negative double straight to
                // unsigned is undefined: -2 is stored as FF FE. Fractions are dropped, and the
                // value must fit the type.
                put(static_cast<std::uint16_t>(static_cast<std::int16_t>(v)), 2);
                break;
            case 32:
                put(static_cast<std::uint32_t>(static_cast<std::int32_t>(v)), 4);
                break;
            case -32:
                put(std::bit_cast<std::uint32_t>(static_cast<float>(v)), 4);
                break;
            default:
                put(std::bit_cast<std::uint64_t>(v), 8);
        }
    }
    return out;
}

}  // namespace fits_fixtures
