#include "fuzz_input.h"

#include <cstdio>
#include <cstdlib>

void fuzzFailure(const char *rule, const QByteArray &input, const QByteArray &output)
{
    std::fprintf(stderr, "Broken rule: %s\n--- input ---\n%s\n--- output ---\n%s\n", rule,
                 input.left(4000).constData(), output.left(4000).constData());
    // The generated text, for a look at it without the fuzzer: QUARNHUB_FUZZ_FAILURE=path.
    if (const char *path = std::getenv("QUARNHUB_FUZZ_FAILURE")) {
        if (FILE *file = std::fopen(path, "wb")) {
            std::fwrite(input.constData(), 1, size_t(input.size()), file);
            std::fclose(file);
        }
    }
    std::abort();
}
