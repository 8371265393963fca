// The checked loop of CheckedPipeline.cpp, included there once for each instruction set, inside
// its target's region and its namespace, after that ISA's operations (struct Isa).

// Flattened: the operations and the steps become one loop of the ISA's instructions, in every
// build type.
__attribute__((flatten)) void runPipeline(std::array<BiquadSection, 5>& sections, const float* in,
                                          float* out, int32_t count, int64_t* extended) {
    using V = Isa::V;
    Lanes b0{}, b1{}, b2{}, na1{}, na2{}, x1{}, x2{}, y1{}, y2{};
    for (int32_t k = 0; k < SectionCount; ++k) {
        const BiquadSection::Normalised& n = sections[k].normalised();
        b0.v[k] = n.b0;
        b1.v[k] = n.b1;
        b2.v[k] = n.b2;
        na1.v[k] = -static_cast<double>(n.a1);
        na2.v[k] = -static_cast<double>(n.a2);
        const BiquadSection::History& h = sections[k].history();
        x1.v[k] = h.x1;
        x2.v[k] = h.x2;
        y1.v[k] = h.y1;
        y2.v[k] = h.y2;
    }
    const V B0 = Isa::load(b0), B1 = Isa::load(b1), B2 = Isa::load(b2);
    const V NA1 = Isa::load(na1), NA2 = Isa::load(na2);
    // The coefficients' magnitudes scaled by the bound's 2^-49.
    const V scale = Isa::all(BoundScale);
    const V SB0 = Isa::mul(Isa::abs(B0), scale), SB1 = Isa::mul(Isa::abs(B1), scale);
    const V SB2 = Isa::mul(Isa::abs(B2), scale);
    const V SA1 = Isa::mul(Isa::abs(NA1), scale), SA2 = Isa::mul(Isa::abs(NA2), scale);
    V X1 = Isa::load(x1), X2 = Isa::load(x2), Y1 = Isa::load(y1), Y2 = Isa::load(y2);
    V AX1 = Isa::abs(X1), AX2 = Isa::abs(X2), AY1 = Isa::abs(Y1), AY2 = Isa::abs(Y2);
    // The outputs of the last two steps in every lane, also where a section had no sample.
    V line1 = Y1, line2 = Y2;
    int64_t refined = 0;

    // Step i; `lanes` holds the sections that have a sample in it. Rounding `exact`ly, by the
    // conversions to single and back, or else by the significand's bits; false when that got
    // an output wrong (and put it right).
    auto step = [&](int32_t i, auto partial, unsigned lanes, auto exact) {
        constexpr bool Partial = decltype(partial)::value, Exact = decltype(exact)::value;
        const double input = !Partial || i < count ? static_cast<double>(in[i]) : 0.0;
        const V x = Isa::shiftIn(Partial ? line2 : Y2, input);
        V y = Isa::mul(B2, X2);
        y = Isa::fma(B1, X1, y);
        y = Isa::fma(NA2, Y2, y);
        y = Isa::fma(B0, x, y);
        y = Isa::fma(NA1, Y1, y);
        // The next step starts from g at once; where the check's single differs (a subnormal,
        // an overflow) g is replaced before that.
        V g = Exact ? Isa::single(y) : Isa::nearSingle(y);
        const V ax = Isa::abs(x);
        V bound = Isa::mul(SB2, AX2);
        bound = Isa::fma(SB1, AX1, bound);
        bound = Isa::fma(SA2, AY2, bound);
        bound = Isa::fma(SB0, ax, bound);
        bound = Isa::fma(SA1, AY1, bound);
        const __m256 low = Isa::toSingle(Isa::sub(y, bound));
        const __m256 high = Isa::toSingle(Isa::add(y, bound));
        const unsigned held = Isa::sameSingleBits(low, high) & Isa::belowInfinity(bound);
        const unsigned open = ~held & lanes;
        unsigned wrong = 0;
        if (!Exact) {
            const V single = Isa::widened(low);
            wrong = held & ~Isa::sameBits(g, single) & lanes;
            if (__builtin_expect(wrong != 0, 0)) g = Isa::select(wrong, single, g);
        }
        if (__builtin_expect(open != 0, 0)) {
            StepValues s;
            Isa::store(s.x, x);
            Isa::store(s.x1, X1);
            Isa::store(s.x2, X2);
            Isa::store(s.y1, Y1);
            Isa::store(s.y2, Y2);
            Isa::store(s.g, g);
            refined += refine(sections, open, s);
            g = Isa::load(s.g);
        }
        const V ag = Isa::abs(g);
        if (Partial) {
            X2 = Isa::select(lanes, X1, X2);
            X1 = Isa::select(lanes, x, X1);
            AX2 = Isa::select(lanes, AX1, AX2);
            AX1 = Isa::select(lanes, ax, AX1);
            Y2 = Isa::select(lanes, Y1, Y2);
            Y1 = Isa::select(lanes, g, Y1);
            AY2 = Isa::select(lanes, AY1, AY2);
            AY1 = Isa::select(lanes, ag, AY1);
            line2 = line1;
            line1 = g;
        } else {
            X2 = X1;
            X1 = x;
            AX2 = AX1;
            AX1 = ax;
            Y2 = Y1;
            Y1 = g;
            AY2 = AY1;
            AY1 = ag;
        }
        if (!Partial || (lanes >> (SectionCount - 1) & 1) != 0) {
            const float result = static_cast<float>(Isa::last(g));
            out[i - Depth] = (result + FlushOffset) - FlushOffset;
        }
        return wrong == 0;
    };

    // The steps where the pipeline fills or drains: only some sections have a sample.
    auto partialStep = [&](int32_t i) {
        unsigned lanes = 0;
        for (int32_t k = 0; k < SectionCount; ++k) {
            const int32_t t = i - Lag * k;
            if (t >= 0 && t < count) lanes |= 1u << k;
        }
        step(i, std::true_type{}, lanes, std::false_type{});
    };

    int32_t i = 0;
    for (; i < std::min(count, Depth); ++i) partialStep(i);
    if (i < count) {
        while (i < count) {
            // Rounding by the bits, until an output falls outside the normal range of singles,
            // as a decaying tail does into the subnormals: then exactly for a stretch.
            while (i < count && step(i++, std::false_type{}, AllSections, std::false_type{})) {
            }
            for (const int32_t end = std::min(count, i + ExactStretch); i < end; ++i) {
                step(i, std::false_type{}, AllSections, std::true_type{});
            }
        }
        line1 = Y1;
        line2 = Y2;
    }
    for (; i < count + Depth; ++i) partialStep(i);

    Isa::store(x1, X1);
    Isa::store(x2, X2);
    Isa::store(y1, Y1);
    Isa::store(y2, Y2);
    for (int32_t k = 0; k < SectionCount; ++k) {
        const auto single = [&](const Lanes& l) { return static_cast<float>(l.v[k]); };
        sections[k].history() = {single(x1), single(x2), single(y1), single(y2)};
    }
    if (extended != nullptr) *extended += refined;
}
