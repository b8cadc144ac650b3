/* The transcendental functions libFLAC's encoder calls (cmake/deb-libraries.cmake renames its
 * calls of log, exp and cosf to these), made of IEEE-754 double additions, multiplications and
 * divisions only, each rounded once: the same results on every system and processor. The C
 * libraries' own differ in the last bit between glibc, MinGW's and Wine's, and glibc picks other
 * code on processors with FMA; libFLAC's choice of predictor order and coefficients can follow
 * that bit. About one unit in the last place from the true value, which is all libFLAC needs:
 * its windows and its estimates of a residual's size. Series of fixed length whose factors are
 * constants, rounded once by the compiler: no division in the loops, which libFLAC runs often. */
#include <stdint.h>
#include <string.h>

double zorv_flac_log(double x);
double zorv_flac_exp(double x);
float zorv_flac_cosf(float x);

static double FromBits(uint64_t bits)
{
    double d;
    memcpy(&d, &bits, sizeof d);
    return d;
}

static uint64_t ToBits(double d)
{
    uint64_t bits;
    memcpy(&bits, &d, sizeof bits);
    return bits;
}

/* 2^k for -1022 <= k <= 1023, exactly. */
static double PowerOfTwo(int k)
{
    return FromBits((uint64_t)(k + 1023) << 52);
}

/* The nearest integer, halves away from zero; |x| < 2^62. */
static double Nearest(double x)
{
    return (double)(int64_t)(x < 0 ? x - 0.5 : x + 0.5);
}

/* ln 2 in two parts, the first with its low 32 bits zero, so that k * LN2_HI is exact for
 * |k| < 2^20 (fdlibm's split). */
static const double LN2_HI = 6.93147180369123816490e-01;
static const double LN2_LO = 1.90821492927058770002e-10;

double zorv_flac_log(double x)
{
    if (x != x || x == FromBits(0x7FF0000000000000u))
        return x; /* NaN, +infinity */
    if (x < 0)
        return FromBits(0x7FF8000000000000u);
    if (x == 0)
        return -FromBits(0x7FF0000000000000u);
    int e = 0;
    if (x < PowerOfTwo(-1022))
    {
        x *= PowerOfTwo(54); /* subnormal: normalise first */
        e = -54;
    }
    /* x = m * 2^e with m in [sqrt(1/2), sqrt(2)). */
    const uint64_t bits = ToBits(x);
    e += (int)(bits >> 52) - 1023;
    double m = FromBits((bits & 0x000FFFFFFFFFFFFFu) | 0x3FF0000000000000u);
    if (m > 1.4142135623730951)
    {
        m *= 0.5;
        ++e;
    }
    /* ln m = 2 atanh s = 2 (s + s^3/3 + s^5/5 + ...), s = (m - 1) / (m + 1), |s| < 0.1716: the
     * terms up to s^25 leave less than 2^-60 of ln m. */
    static const double ODD[13] = {1.0,      1.0 / 3,  1.0 / 5,  1.0 / 7,  1.0 / 9,
                                   1.0 / 11, 1.0 / 13, 1.0 / 15, 1.0 / 17, 1.0 / 19,
                                   1.0 / 21, 1.0 / 23, 1.0 / 25};
    const double s = (m - 1) / (m + 1);
    const double z = s * s;
    double sum = ODD[12];
    for (int k = 11; k >= 0; --k)
        sum = sum * z + ODD[k];
    return e * LN2_HI + (e * LN2_LO + 2 * s * sum);
}

double zorv_flac_exp(double x)
{
    if (x != x)
        return x;
    if (x > 709.782712893384)
        return FromBits(0x7FF0000000000000u);
    if (x < -745.1332191019412)
        return 0;
    /* e^x = 2^k e^r, |r| <= ln 2 / 2: Taylor's series to r^17 leaves less than 2^-60. */
    static const double INVERSE[18] = {0,        1.0,      1.0 / 2,  1.0 / 3,  1.0 / 4,  1.0 / 5,
                                       1.0 / 6,  1.0 / 7,  1.0 / 8,  1.0 / 9,  1.0 / 10, 1.0 / 11,
                                       1.0 / 12, 1.0 / 13, 1.0 / 14, 1.0 / 15, 1.0 / 16, 1.0 / 17};
    const double k = Nearest(x * (1 / 0.6931471805599453));
    const double r = (x - k * LN2_HI) - k * LN2_LO;
    double sum = 1;
    for (int n = 17; n >= 1; --n)
        sum = 1 + sum * r * INVERSE[n];
    const int ik = (int)k;
    if (ik > 1023)
        return sum * PowerOfTwo(1023) * PowerOfTwo(ik - 1023);
    if (ik < -1022)
        return sum * PowerOfTwo(ik + 54) * PowerOfTwo(-54); /* one rounding, to a subnormal */
    return sum * PowerOfTwo(ik);
}

/* pi/2 in two parts, the first with its low 33 bits zero (fdlibm's pio2_1, pio2_1t). */
static const double PIO2_HI = 1.57079632673412561417e+00;
static const double PIO2_LO = 6.07710050650619224932e-11;

float zorv_flac_cosf(float xf)
{
    const double x = xf;
    if (x != x || x - x != 0)
        return (float)(x - x); /* NaN for NaN and infinities */
    /* x = k pi/2 + r, |r| <= pi/4. Beyond 2^30, where a float's neighbours are 128 apart, the
     * reduction loses accuracy, but not its sameness. */
    double t = x * (2 / 3.14159265358979323846);
    if (t > 0x1p61)
        t = 0x1p61;
    if (t < -0x1p61)
        t = -0x1p61;
    const double k = Nearest(t);
    const double r = (x - k * PIO2_HI) - k * PIO2_LO;
    const double z = r * r;
    /* Taylor's series of cos r to r^18 and of sin r to r^19, |r| <= pi/4: less than 2^-60 left;
     * the factors 1/(n (n - 1)) and 1/((n + 1) n) for n = 18, 16, ..., 2. */
    static const double COS[9] = {1.0 / 306, 1.0 / 240, 1.0 / 182, 1.0 / 132, 1.0 / 90,
                                  1.0 / 56,  1.0 / 30,  1.0 / 12,  1.0 / 2};
    static const double SIN[9] = {1.0 / 342, 1.0 / 272, 1.0 / 210, 1.0 / 156, 1.0 / 110,
                                  1.0 / 72,  1.0 / 42,  1.0 / 20,  1.0 / 6};
    double c = 1, s = 1;
    for (int i = 0; i < 9; ++i)
    {
        c = 1 - c * z * COS[i];
        s = 1 - s * z * SIN[i];
    }
    s *= r;
    switch ((int64_t)k & 3)
    {
    case 0:
        return (float)c;
    case 1:
        return (float)-s;
    case 2:
        return (float)-c;
    default:
        return (float)s;
    }
}
