#include "fuzz_input.h"

#include <cstdio>
#include <cstdlib>

void fuzzFailure(const char *rule, const QByteArray &input, const QByteArray &output)
{
    std::fprintf(stderr, "Broken rule: %s\n--- input ---\n%s\n--- output ---\n%s\n", rule,
                 input.left(4000).constData(), output.left(4000).constData());
    std::abort();
}
