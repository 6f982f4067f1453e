// Placeholders until the row converters land.
#include "genotype/row_converters.h"

namespace grelvantor {
void convertgtype0(std::string_view, int32_t) {}
void convertgtype1(std::string_view, int32_t, std::span<int32_t>) {}
void ConvertGtype2(std::string_view, int32_t, int32_t) {}
void deallocatech() {}
}  // namespace grelvantor
