// The P/Q parity, written once over a vector of bytes and included by edc_ecc_kernels.cpp once
// per instruction set, inside a namespace that provides:
//   V, VECTOR_BYTES          the vector and its size in bytes
//   PARITY_INLINE            attributes of the helpers (the instruction set's target, inlined)
//   PARITY_ENTRY             attributes of ParityP and ParityQ (the target)
//   Load, Store, Zero, Xor, And, Select(mask, a, b) (a where mask bytes are 0xFF, else b),
//   MulAlpha (each byte times alpha), MulAlphaAdd(h, x) (h alpha + x, with x added while h's
//   reduction is still under way, for a shorter chain of dependent steps), MulInvOnePlusAlpha
//   (times 1 / (1 + alpha)), ReverseWords (the 2-byte words in reverse order), Leave (what the
//   instruction set needs done before other code runs: AVX clears the registers' upper halves,
//   which compilers do not always do themselves, unoptimised builds never)
// and, from edc_ecc_kernels.cpp, the masks ZEROS_THEN_ONES and ONES_THEN_ZEROS.
//
// Both codes are solved through their syndromes. A code word c_0..c_{n-1} whose last two symbols
// are the parity satisfies sum c_k = 0 and sum c_k alpha^(n-1-k) = 0. With the data's sums
// D0 = sum d_k and D1 = sum d_k alpha^(n-1-k) = alpha^2 H, where H runs by Horner's rule
// (H = H alpha + d_k over k = 0..n-3), the parity is first = (D0 + D1) / (1 + alpha) and
// second = D0 + first. Every byte position of a vector is a code word of its own, so Horner's
// rule needs only multiplication by alpha, the same for all of them.

/// The two parity symbols of every byte position from D0 and H.
PARITY_INLINE void Solve(V d0, V h, V& first, V& second)
{
    first = MulInvOnePlusAlpha(Xor(d0, MulAlpha(MulAlpha(h))));
    second = Xor(d0, first);
}

/// Where the vectors covering a row start: every VECTOR_BYTES, the last one ending at the row's
/// end (overlapping the one before; the overlap is computed and stored twice, the same).
constexpr std::size_t ChunkOffset(std::size_t chunk)
{
    return chunk * VECTOR_BYTES + VECTOR_BYTES <= PARITY_ROW ? chunk * VECTOR_BYTES
                                                             : PARITY_ROW - VECTOR_BYTES;
}

/// P: byte m of rows 0..23 is the code word of column m, so Horner's rule runs over whole rows.
PARITY_ENTRY void ParityP(const std::uint8_t* const* rows, std::uint8_t* p)
{
    constexpr std::size_t CHUNKS = (PARITY_ROW + VECTOR_BYTES - 1) / VECTOR_BYTES;
    V h[CHUNKS];
    V d0[CHUNKS];
    for (std::size_t c = 0; c < CHUNKS; ++c)
        h[c] = d0[c] = Zero();
    for (std::size_t j = 0; j < P_ROWS; ++j)
    {
        for (std::size_t c = 0; c < CHUNKS; ++c)
        {
            const V x = Load(rows[j] + ChunkOffset(c));
            h[c] = MulAlphaAdd(h[c], x);
            d0[c] = Xor(d0[c], x);
        }
    }
    for (std::size_t c = 0; c < CHUNKS; ++c)
    {
        V first, second;
        Solve(d0[c], h[c], first, second);
        Store(p + ChunkOffset(c), first);
        Store(p + PARITY_ROW + ChunkOffset(c), second);
    }
    Leave();
}

/// Q: seen as 26 rows of 43 words, diagonal i takes at step k = 0..42 the word in column k of
/// row (i + k) mod 26 (ECMA-130 annex A: bytes 86 i + 88 k mod 2236 and the one after). Loaded
/// from one row at column t, lane m (word m of the vector) holds step t + m of diagonal
/// row - t - m: so with row top + t read at step t, lane m follows diagonal top - m throughout.
/// Horner's rule runs over t = 1 - LANES..42; a lane takes its 43 steps while its column lies in
/// 0..42: before, it reads zeros and stays zero; after, it keeps its value. The groups of LANES
/// diagonals go side by side, so that their chains of dependent steps overlap.
PARITY_ENTRY void ParityQ(const std::uint8_t* const* rows, std::uint8_t* q)
{
    constexpr int LANES = static_cast<int>(VECTOR_BYTES / 2);
    constexpr int STEPS = static_cast<int>(Q_DATA_COUNT);
    constexpr int DIAGONALS = static_cast<int>(Q_ROWS);
    constexpr int GROUPS = (DIAGONALS + LANES - 1) / LANES;
    static_assert(LANES <= DIAGONALS && LANES <= static_cast<int>(ROW_PADDING / 2) + 1);
    // Group g: diagonals Top(g) - LANES + 1..Top(g); the last group ends at the last diagonal.
    constexpr auto Top = [](int g)
    { return (g + 1) * LANES - 1 < DIAGONALS ? (g + 1) * LANES - 1 : DIAGONALS - 1; };

    // Row top + t for every group and step, without wrapping by hand: the rows over and over.
    const std::uint8_t* cycle[DIAGONALS + STEPS - 1];
    for (int j = 0; j < DIAGONALS + STEPS - 1; j += DIAGONALS)
        std::memcpy(cycle + j, rows,
                    sizeof(*cycle) * std::min<std::size_t>(DIAGONALS, DIAGONALS + STEPS - 1 - j));

    V h[GROUPS];
    V d0[GROUPS];
    for (int g = 0; g < GROUPS; ++g)
        h[g] = d0[g] = Zero();
    int t = 1 - LANES;
    for (; t < 0; ++t) // lanes m < -t before column 0
    {
        const V active = Load(ZEROS_THEN_ONES.data() + ROW_PADDING + 2 * t);
        for (int g = 0; g < GROUPS; ++g)
        {
            const V x = And(Load(cycle[Top(g) + t] + 2 * t), active);
            h[g] = MulAlphaAdd(h[g], x);
            d0[g] = Xor(d0[g], x);
        }
    }
    for (; t <= STEPS - LANES; ++t)
    {
        for (int g = 0; g < GROUPS; ++g)
        {
            const V x = Load(cycle[Top(g) + t] + 2 * t);
            h[g] = MulAlphaAdd(h[g], x);
            d0[g] = Xor(d0[g], x);
        }
    }
    for (; t < STEPS; ++t) // lanes m >= STEPS - t past column 42
    {
        const V active = Load(ONES_THEN_ZEROS.data() + ROW_PADDING - 2 * (STEPS - t));
        for (int g = 0; g < GROUPS; ++g)
        {
            const V x = And(Load(cycle[Top(g) + t] + 2 * t), active);
            h[g] = Select(active, MulAlphaAdd(h[g], x), h[g]);
            d0[g] = Xor(d0[g], x);
        }
    }
    for (int g = 0; g < GROUPS; ++g)
    {
        V first, second;
        Solve(d0[g], h[g], first, second);
        // Lane m holds diagonal top - m; reversed, word m holds diagonal bottom + m.
        const int bottom = Top(g) - LANES + 1;
        Store(q + 2 * bottom, ReverseWords(first));
        Store(q + 2 * DIAGONALS + 2 * bottom, ReverseWords(second));
    }
    Leave();
}
