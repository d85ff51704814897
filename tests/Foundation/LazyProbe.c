// A library the lazy-library tests open on their first call: functions whose
// arguments travel in every way the x86-64 calling convention has.
#include <stdarg.h>

struct TripleProbe
{
    long a, b, c;
};

// Returned through a hidden pointer in rdi.
struct TripleProbe tovi_probe_triple(long a, long b, long c)
{
    struct TripleProbe out = {a, b, c};
    return out;
}

// Six integers in registers, two on the stack; eight doubles in xmm0-7, one on
// the stack.
double tovi_probe_weigh(long i1, long i2, long i3, long i4, long i5, long i6, long i7, long i8, double d1, double d2,
                        double d3, double d4, double d5, double d6, double d7, double d8, double d9)
{
    return (double)(i1 + 2 * i2 + 3 * i3 + 4 * i4 + 5 * i5 + 6 * i6 + 7 * i7 + 8 * i8) + d1 + 2 * d2 + 3 * d3 + 4 * d4
           + 5 * d5 + 6 * d6 + 7 * d7 + 8 * d8 + 9 * d9;
}

// Variadic: the caller counts the vector registers in al.
double tovi_probe_sum(int count, ...)
{
    va_list args;
    va_start(args, count);
    double sum = 0;
    for (int i = 0; i < count; ++i)
        sum += va_arg(args, double);
    va_end(args);
    return sum;
}
