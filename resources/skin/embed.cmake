# Writes the archive INPUT as a C++ byte array behind winlib::GetEmbeddedSkin().
file(READ ${INPUT} hex HEX)
string(LENGTH "${hex}" hex_len)
math(EXPR size "${hex_len} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
# Sixteen bytes a line keeps the file readable and the compiler quick.
string(REGEX REPLACE "((0x..,){16})" "\\1\n  " bytes "${bytes}")
file(WRITE ${OUTPUT} "// Generated from the skin archive at build time. Do not edit.
#include \"platform/winlib/skin.h\"

namespace winlib {
namespace {
alignas(16) const unsigned char kSkin[${size}] = {
  ${bytes}
};
}  // namespace

EmbeddedSkin GetEmbeddedSkin() { return {kSkin, sizeof(kSkin)}; }

}  // namespace winlib
")
