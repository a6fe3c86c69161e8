// The locale-independent number readers against the C library's own strto*
// in the "C" locale, which they replace: the same value, the same end and the
// same range report, for the forms hosts, configurations and URLs bring.
#include <gtest/gtest.h>

#include <locale.h>
#include <stdlib.h>

#include <cerrno>
#include <clocale>
#include <cmath>
#include <cstring>
#include <string>

#include "base/c_number.h"

namespace {

// Both strto* comparisons walk this whole table, so a string that is no number in one base still
// checks where reading stops: "ff" gives nothing in base 10 and 255 in base 16. Limits sit in
// pairs, such as 3.4028235e38, which fits a float, and 3.4028236e38, which does not. The no-break
// space bytes have a literal of their own, since the hex escape would otherwise take the following
// 1 as another digit.
const char* const kInputs[] = {
    "",
    " ",
    "1",
    "-1",
    "+1",
    "  \t\n\v\f\r42",
    "1.5",
    "-2.25",
    ".5",
    "5.",
    "1e3",
    "1E-3",
    "1e",
    "1e+",
    "2.5xyz",
    "0x1p1",
    "0X1P-2",
    "0x.8",
    "0x",
    "0xg",
    "0x1",
    "-0x10",
    "+-1",
    "-+1",
    "--1",
    "inf",
    "-Infinity",
    "nan",
    "NAN(123)",
    "infinit",
    "1e999",
    "-1e999",
    "1e-999",
    "1e-40",
    "1e-46",
    "1e-310",
    "3.4028235e38",
    "3.4028236e38",
    "1,5",
    "99999999999",
    "-99999999999",
    "9223372036854775807",
    "9223372036854775808",
    "-9223372036854775808",
    "-9223372036854775809",
    "18446744073709551615",
    "18446744073709551616",
    "123456789012345678901234567890",
    "ff",
    "FF",
    "zz",
    "-1",
    "7fffffffffffffff",
    "8000000000000000",
    "ffffffffffffffff",
    "10000000000000000",
    "\xc2\xa0"
    "1",
    "1 2",
    "0",
    "-0",
    "00012",
    "0x0x1",
};

locale_t c_locale() {
    // Created on the first call and reused by later ones, so the comparisons share one handle.
    static locale_t locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
    return locale;
}

template <typename T>
bool same_value(T a, T b) {
    // NaN is unequal even to itself, so it is tested apart; its sign and payload are not compared.
    if (std::isnan(a)) return std::isnan(b);
    return std::memcmp(&a, &b, sizeof a) == 0;  // -0.0 and 0.0 differ
}

// A decimal-comma host must not change any of it.
class CNumberRead : public ::testing::Test {
protected:
    void SetUp() override { std::setlocale(LC_ALL, "C.UTF-8"); }
    // setlocale acts on the whole process, so "C" is put back for the tests that follow.
    void TearDown() override { std::setlocale(LC_ALL, "C"); }
};

TEST_F(CNumberRead, FloatingPointReadsAsStrtodAndStrtof) {
    for (const char* input : kInputs) {
        SCOPED_TRACE(input);
        char* end = nullptr;
        // The C functions set ERANGE but do not clear errno on success, so a value left by the
        // previous input would count here.
        errno = 0;
        const double d = strtod_l(input, &end, c_locale());
        const bool d_range = errno == ERANGE;
        const CNumber<double> nd = c_number_read_double(input);
        EXPECT_TRUE(same_value(nd.value, d)) << nd.value << " vs " << d;
        EXPECT_EQ(nd.end - input, end - input);
        EXPECT_EQ(nd.out_of_range, d_range);

        // Float is read on its own, not narrowed from the double: 3.4028236e38 is an ordinary
        // double but out of range for a float.
        errno = 0;
        const float f = strtof_l(input, &end, c_locale());
        const bool f_range = errno == ERANGE;
        const CNumber<float> nf = c_number_read_float(input);
        EXPECT_TRUE(same_value(nf.value, f)) << nf.value << " vs " << f;
        EXPECT_EQ(nf.end - input, end - input);
        EXPECT_EQ(nf.out_of_range, f_range);
    }
}

TEST_F(CNumberRead, IntegersReadAsStrtollAndStrtoull) {
    for (int base : {10, 16}) {
        for (const char* input : kInputs) {
            SCOPED_TRACE(std::string(input) + " base " + std::to_string(base));
            char* end = nullptr;
            errno = 0;
            const long long s = strtoll_l(input, &end, base, c_locale());
            const bool s_range = errno == ERANGE;
            const CNumber<int64_t> ns = c_number_read_int64(input, base);
            EXPECT_EQ(ns.value, s);
            EXPECT_EQ(ns.end - input, end - input);
            EXPECT_EQ(ns.out_of_range, s_range);

            errno = 0;
            // strtoull takes a minus sign and negates modulo 2^64, so "-1" gives
            // 18446744073709551615 without a range error, and the reader has to match that.
            const unsigned long long u = strtoull_l(input, &end, base, c_locale());
            const bool u_range = errno == ERANGE;
            const CNumber<uint64_t> nu = c_number_read_uint64(input, base);
            EXPECT_EQ(nu.value, u);
            EXPECT_EQ(nu.end - input, end - input);
            EXPECT_EQ(nu.out_of_range, u_range);
        }
    }
}

TEST_F(CNumberRead, AtoiClampsAndFixedUsesAPoint) {
    EXPECT_EQ(c_number_atoi(" -12x"), -12);
    EXPECT_EQ(c_number_atoi("99999999999"), 2147483647);
    // Written as a subtraction because 2147483648 does not fit an int literal.
    EXPECT_EQ(c_number_atoi("-99999999999"), -2147483647 - 1);
    EXPECT_EQ(c_number_atoi("x1"), 0);
    EXPECT_STREQ(c_number_fixed(1.005, 2).text, "1.00");  // 1.005 is below 1.005 in binary
    EXPECT_STREQ(c_number_fixed(-2.5, 3).text, "-2.500");
    EXPECT_STREQ(c_number_fixed(static_cast<double>(HUGE_VALF), 2).text, "inf");
    // The largest float has 39 digits before the point; the point and three decimals make 43, and
    // the text must hold them all.
    EXPECT_EQ(std::strlen(c_number_fixed(3.4028235e38, 3).text), 43u);
}

}  // namespace
