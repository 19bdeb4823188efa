// vemupointer's words as CP932 bytes, for the programs that test it;
// helper_test checks each against the platform's encoder. Inline, so that
// each word has one address in a whole program.
#ifndef VEMU_TESTS_VEMUPOINTER_WORDS_H
#define VEMU_TESTS_VEMUPOINTER_WORDS_H

namespace words {

inline constexpr char kDataName[] =
    "\x83\x7c\x83\x43\x83\x93\x83\x5e\x83\x66\x81\x5b\x83\x5e\x8e\xe6\x93\xbe";  // ポインタデータ取得
inline constexpr char kBinaryName[] =
    "\x83\x7c\x83\x43\x83\x93\x83\x5e\x83\x6f\x83\x43\x83\x69\x83\x8a\x8e\xe6\x93\xbe";  // ポインタバイナリ取得
inline constexpr char kPattern[] =
    "P\x82\xf0"
    "A\x82\xc5";                                                 // PをAで
inline constexpr char kModeText[] = "\x95\xb6\x8e\x9a\x97\xf1";  // 文字列
inline constexpr char kModeInteger[] = "\x90\xae\x90\x94";       // 整数
inline constexpr char kDescription[] =  // ポインターの指すデータを返すプラグイン
    "\x83\x7c\x83\x43\x83\x93\x83\x5e\x81\x5b\x82\xcc\x8e\x77\x82\xb7\x83\x66\x81\x5b"
    "\x83\x5e\x82\xf0\x95\xd4\x82\xb7\x83\x76\x83\x89\x83\x4f\x83\x43\x83\x93";

}  // namespace words

#endif
