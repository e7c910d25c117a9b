// The number reader on arbitrary bytes against the plain reading of the same grammar:
// the same numbers, to the bit, and the same reason for stopping. Every input is read in
// whole and in small blocks, so that numbers straddle block boundaries.

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "io/number_reader.h"
#include "plain_numbers.h"

using namespace geoidbatch;

namespace {

NumberReader reader;

void expectSameReading(const PlainReading& expected) {
    double value = 0;
    std::size_t count = 0;
    NumberRead outcome;
    while ((outcome = readNumber(reader, value)) == NumberRead::number) {
        if (count >= expected.numbers.size()) std::abort();
        const double wanted = expected.numbers[count++];
        if (std::memcmp(&value, &wanted, sizeof value) != 0) std::abort();
    }
    if (count != expected.numbers.size()) std::abort();
    if ((outcome == NumberRead::endOfInput) != expected.endedAtEnd) std::abort();
    if (outcome == NumberRead::readError) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const PlainReading expected = readPlainly(std::string(reinterpret_cast<const char*>(data), size));

    for (const std::size_t readSize : {INPUT_BLOCK_SIZE, std::size_t{1}, std::size_t{5} + size % 11}) {
        startReadingMemory(reader, data, size);
        reader.readSize = readSize;
        expectSameReading(expected);
    }
    reader.readSize = INPUT_BLOCK_SIZE;
    return 0;
}
