#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# usage: make_toolchain.sh <inputs folder> <toolchain folder> <API level> [jobs]
# Makes what the Android NDK would provide for armeabi-v7a, from the source
# archives in <inputs folder> (normally ../shared/android) and Debian's clang
# and lld, into <toolchain folder>:
#   sysroot/usr/include           bionic's headers and the kernel's uapi ones,
#                                 libc++ (c++/v1), lz4, googletest
#   sysroot/usr/lib/arm-linux-androideabi/<API>/
#                                 stub libc.so, libm.so, libdl.so, liblog.so made
#                                 from bionic's maps, the crt objects
#   sysroot/usr/lib/arm-linux-androideabi/
#                                 static libc++, libc++abi, libunwind, lz4, gtest
#   resource/                     clang's resource folder with compiler-rt's
#                                 builtins for the target
#   stubs/<lib>.symbols           the stubs' names, for the device checks
#   runtime/                      the AOSP-built runtime the tests run on
# Done once: a folder whose stamp names the same inputs and level is kept.
# cmake/android-bionic.cmake runs this at configure time.
set -euo pipefail

inputs="${1:?usage: make_toolchain.sh <inputs folder> <toolchain folder> <API level> [jobs]}"
out="${2:?toolchain folder missing}"
api="${3:?API level missing}"
jobs="${4:-4}"
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"

inputs="$(cd "$inputs" 2>/dev/null && pwd)" || { echo "make_toolchain: no inputs folder '$1'" >&2; exit 1; }
archives=(bionic-sysroot-sources llvm-runtime-sources lz4-1.9.4-lib test-runtime-android-arm)
for archive in "${archives[@]}"; do
    [ -f "$inputs/$archive.tar.xz" ] || { echo "make_toolchain: $inputs/$archive.tar.xz missing" >&2; exit 1; }
done
# The stamp names the inputs by folder, size and time, so that new archives
# make the toolchain again.
stamp="inputs=$inputs api=$api version=3"
for archive in "${archives[@]}"; do
    stamp+=" $archive=$(stat -c '%s/%Y' "$inputs/$archive.tar.xz")"
done
if [ -f "$out/stamp" ] && [ "$(cat "$out/stamp")" = "$stamp" ]; then
    exit 0
fi

clang_version="$(clang --version | sed -nE 's/.*clang version ([0-9]+)\..*/\1/p' | head -n 1)"
resource_source="$(clang -print-resource-dir)"
target="armv7a-linux-androideabi$api"
triple=arm-linux-androideabi
started=$SECONDS
echo "make_toolchain: making the Android API $api toolchain in $out (clang $clang_version)" >&2

rm -rf "$out"
mkdir -p "$out/src"
for archive in "${archives[@]}"; do
    tar -xJf "$inputs/$archive.tar.xz" -C "$out/src"
done
src="$out/src"
sysroot="$out/sysroot"
include="$sysroot/usr/include"
libs="$sysroot/usr/lib/$triple"
mkdir -p "$include/$triple" "$libs/$api" "$out/stubs" "$out/objects"

# Headers: bionic's, the kernel's uapi folders (the ARM asm one where the
# driver looks for it), and Android's additions to them.
cp -a "$src/bionic/libc/include/." "$include/"
for folder in "$src"/bionic/libc/kernel/uapi/*/; do
    name="$(basename "$folder")"
    case "$name" in asm-*) ;; *) cp -a "$folder" "$include/" ;; esac
done
cp -a "$src/bionic/libc/kernel/uapi/asm-arm/asm" "$include/$triple/asm"
cp -a "$src/bionic/libc/kernel/uapi/asm-generic" "$include/"
cp -a "$src/bionic/libc/kernel/android/uapi/." "$include/"
cp -a "$src/bionic/libc/kernel/android/scsi/." "$include/"

# clang's own headers, and later compiler-rt's builtins, in a resource folder
# of the toolchain's own: the system's stays untouched.
resource="$out/resource"
mkdir -p "$resource/lib/linux"
ln -s "$resource_source/include" "$resource/include"

arch_flags=(--target="$target" -march=armv7-a -mfloat-abi=softfp -mfpu=neon -mthumb)
base=("${arch_flags[@]}" --sysroot="$sysroot" -resource-dir "$resource" -fPIC -O2 -g0
      -ffunction-sections -fdata-sections -funwind-tables -w)

# compile <object folder> <flags...> -- <sources...>: one object per source,
# in parallel; the object list is left in <object folder>/list.
compile() {
    local folder="$1"; shift
    local flags=()
    while [ "$1" != "--" ]; do flags+=("$1"); shift; done
    shift
    mkdir -p "$folder"
    : >"$folder/list"
    # The flags go in a response file, one quoted argument a line.
    local flag
    for flag in "${flags[@]}"; do
        flag="${flag//\\/\\\\}"
        printf '"%s"\n' "${flag//\"/\\\"}"
    done >"$folder/flags"
    local source
    for source in "$@"; do
        local name="${source#"$src"/}"
        echo "$folder/${name//\//_}.o" >>"$folder/list"
        printf '%s\0%s\0' "$source" "$folder/${name//\//_}.o"
    done | xargs -0 -n 2 -P "$jobs" sh -c 'exec clang "@$0" -c "$1" -o "$2"' "$folder/flags" ||
        { echo "make_toolchain: compiling for $(basename "$folder") failed" >&2; exit 1; }
}
archive() {
    rm -f "$1"
    xargs llvm-ar rcs "$1" <"$2/list"
}

# Stub libraries from the maps, with their SONAMEs and version nodes.
for library in libc/libc libm/libm libdl/libdl; do
    name="$(basename "$library")"
    map_file="$src/bionic/$library.map.txt"
    python3 "$here/make_stubs.py" "$map_file" "$api" "$out/objects/$name.c" "$out/objects/$name.map" "$out/stubs/$name.symbols"
done
python3 "$here/make_stubs.py" "$src/liblog/liblog.map.txt" "$api" "$out/objects/liblog.c" "$out/objects/liblog.map" "$out/stubs/liblog.symbols"
for name in libc libm libdl liblog; do
    clang "${arch_flags[@]}" -fno-builtin -w -nostdlib -shared -fuse-ld=lld "-Wl,-soname,$name.so" \
        "-Wl,--version-script,$out/objects/$name.map" "$out/objects/$name.c" -o "$libs/$api/$name.so"
done

# crt objects under the names clang's Android driver looks for. The assembly
# ones include <features.h> only for its macros: an empty one serves.
crt="$src/bionic/libc/arch-common/bionic"
mkdir -p "$out/objects/crt-include"
: >"$out/objects/crt-include/features.h"
crt_flags=("${arch_flags[@]}" --sysroot="$sysroot" -O2 -fPIC -w -I "$src/bionic/libc" "-DPLATFORM_SDK_VERSION=$api")
asm_flags=("${crt_flags[@]}" -I "$out/objects/crt-include")
clang "${asm_flags[@]}" -c "$crt/crtbrand.S" -o "$out/objects/crtbrand.o"
clang "${crt_flags[@]}" -c "$crt/crtbegin.c" -o "$out/objects/crtbegin.o"
clang "${crt_flags[@]}" -c "$crt/crtbegin_so.c" -o "$out/objects/crtbegin_so.o"
clang "${asm_flags[@]}" -c "$crt/crtend.S" -o "$libs/$api/crtend_android.o"
clang "${asm_flags[@]}" -c "$crt/crtend_so.S" -o "$libs/$api/crtend_so.o"
ld.lld -r "$out/objects/crtbegin.o" "$out/objects/crtbrand.o" -o "$libs/$api/crtbegin_dynamic.o"
ld.lld -r "$out/objects/crtbegin_so.o" "$out/objects/crtbrand.o" -o "$libs/$api/crtbegin_so.o"

# libc++'s headers, with the ABI namespace of the NDK's c++_static and
# libc++abi's two public headers beside them.
cxx_include="$include/c++/v1"
mkdir -p "$cxx_include"
cp -a "$src/libcxx/include/." "$cxx_include/"
cp "$src/libcxx/include/abi/cxxabi.h" "$src/libcxx/include/abi/__cxxabi_config.h" "$cxx_include/"
sed -i 's|^/\* #undef _LIBCPP_ABI_NAMESPACE \*/|#define _LIBCPP_ABI_NAMESPACE __ndk1|' "$cxx_include/__config_site"
grep -q '^#define _LIBCPP_ABI_NAMESPACE __ndk1' "$cxx_include/__config_site" ||
    { echo "make_toolchain: could not set libc++'s ABI namespace" >&2; exit 1; }

# compiler-rt builtins: the ARM versions of a routine replace the generic
# ones; the atomic library and other targets' files stay out.
builtins="$src/compiler-rt/lib/builtins"
builtin_sources=()
for file in "$builtins"/arm/*.S "$builtins"/arm/*.c; do
    case "$(basename "$file")" in sync_* | sync-*) continue ;; esac
    builtin_sources+=("$file")
done
for file in "$builtins"/*.c; do
    name="$(basename "$file" .c)"
    case "$name" in
    atomic* | cpu_model | emutls_* | gcc_personality_v0 | os_version_check | trampoline_setup | clear_cache | enable_execute_stack | eprintf) continue ;;
    esac
    [ -e "$builtins/arm/$name.S" ] || [ -e "$builtins/arm/$name.c" ] || builtin_sources+=("$file")
done
compile "$out/objects/builtins" "${base[@]}" -std=c11 -fno-builtin -- "${builtin_sources[@]}"
archive "$resource/lib/linux/libclang_rt.builtins-arm-android.a" "$out/objects/builtins"

# libunwind, the unwinder of ARM's exception tables.
unwind="$src/libunwind/src"
cxx_runtime=(-nostdinc++ -isystem "$cxx_include" -fvisibility=hidden -fvisibility-inlines-hidden)
compile "$out/objects/unwind" "${base[@]}" -I "$src/libunwind/include" -D_LIBUNWIND_IS_NATIVE_ONLY -fno-rtti -fno-exceptions \
    "${cxx_runtime[@]}" -- "$unwind/libunwind.cpp" "$unwind/Unwind-EHABI.cpp" "$unwind/UnwindLevel1.c" \
    "$unwind/UnwindLevel1-gcc-ext.c" "$unwind/UnwindRegistersRestore.S" "$unwind/UnwindRegistersSave.S"
archive "$libs/libunwind.a" "$out/objects/unwind"

# libc++abi over the LLVM unwinder; new and delete are its own.
abi="$src/libcxx/src/abi"
abi_sources=()
for file in "$abi"/*.cpp; do
    case "$(basename "$file")" in cxa_noexception.cpp) continue ;; esac
    abi_sources+=("$file")
done
compile "$out/objects/cxxabi" "${base[@]}" -std=c++20 "${cxx_runtime[@]}" -I "$abi" -I "$src/libcxx/src" -I "$src/libunwind/include" \
    -D_LIBCXXABI_BUILDING_LIBRARY -DLIBCXXABI_USE_LLVM_UNWINDER -D_LIBCPP_BUILDING_LIBRARY -- "${abi_sources[@]}"
archive "$libs/libc++abi.a" "$out/objects/cxxabi"

# libc++ itself (<format> is off in its configuration).
cxx="$src/libcxx/src"
cxx_sources=()
for file in "$cxx"/*.cpp "$cxx"/filesystem/*.cpp "$cxx"/experimental/*.cpp "$cxx"/ryu/*.cpp; do
    case "$(basename "$file")" in format.cpp) continue ;; esac
    cxx_sources+=("$file")
done
compile "$out/objects/cxx" "${base[@]}" -std=c++20 "${cxx_runtime[@]}" -I "$cxx" -I "$src/libunwind/include" \
    -D_LIBCPP_BUILDING_LIBRARY -D_LIBCPP_DISABLE_NEW_DELETE_DEFINITIONS -DLIBCXX_BUILDING_LIBCXXABI -- "${cxx_sources[@]}"
archive "$libs/libc++_static.a" "$out/objects/cxx"
# What -lc++ finds, as in the NDK: the library and its ABI half.
echo "INPUT(-lc++_static -lc++abi)" >"$libs/libc++.a"

# The C++ programs below are linked as the project links them.
link_flags=(-fuse-ld=lld -stdlib=libc++ -static-libstdc++ --rtlib=compiler-rt --unwindlib=libunwind)

# lz4 for the target, found through pkg-config.
lz4="$src/lz4/lib"
compile "$out/objects/lz4" "${base[@]}" -std=c99 -- "$lz4/lz4.c" "$lz4/lz4hc.c" "$lz4/lz4frame.c" "$lz4/xxhash.c"
archive "$libs/liblz4.a" "$out/objects/lz4"
cp "$lz4/lz4.h" "$lz4/lz4hc.h" "$lz4/lz4frame.h" "$lz4/lz4frame_static.h" "$include/"
mkdir -p "$libs/pkgconfig"
cat >"$libs/pkgconfig/liblz4.pc" <<EOF
prefix=$sysroot/usr
libdir=\${prefix}/lib/$triple
includedir=\${prefix}/include

Name: lz4
Description: fast lossless compression algorithm library (static, for Android $triple)
Version: 1.9.4
Libs: -L\${libdir} -llz4
Cflags: -I\${includedir}
EOF

# googletest for the tests, from Debian's source.
gtest=/usr/src/googletest/googletest
if [ -f "$gtest/src/gtest-all.cc" ]; then
    # Captured output goes to a temporary file, on Android in /data/local/tmp,
    # which the emulated runtime has not: /tmp, as elsewhere.
    mkdir -p "$out/objects/gtest-source"
    cp -a "$gtest/src" "$out/objects/gtest-source/"
    sed -i 's|"/data/local/tmp/"|"/tmp/"|' "$out/objects/gtest-source/src/gtest-port.cc"
    compile "$out/objects/gtest" "${base[@]}" -std=c++20 -stdlib=libc++ -I "$gtest/include" -I "$out/objects/gtest-source" -- \
        "$out/objects/gtest-source/src/gtest-all.cc"
    archive "$libs/libgtest.a" "$out/objects/gtest"
    compile "$out/objects/gtest_main" "${base[@]}" -std=c++20 -stdlib=libc++ -I "$gtest/include" -- "$gtest/src/gtest_main.cc"
    archive "$libs/libgtest_main.a" "$out/objects/gtest_main"
    cp -a "$gtest/include/gtest" "$include/"
else
    echo "make_toolchain: $gtest missing (googletest): the Android tests cannot be built" >&2
fi

# One program linked and started proves the whole: crt objects, stubs,
# runtime and the loader of the test runtime.
cat >"$out/objects/probe.cpp" <<'EOF'
#include <cstdio>
#include <stdexcept>
#include <string>
int main(int argc, char **) {
    try {
        if (argc > 0) throw std::runtime_error("caught");
    } catch (const std::exception &e) {
        std::printf("%s\n", std::string(e.what()).c_str());
    }
    return 0;
}
EOF
clang++ "${arch_flags[@]}" --sysroot="$sysroot" -resource-dir "$resource" "${link_flags[@]}" -std=c++20 -O2 \
    -Wl,--no-undefined "$out/objects/probe.cpp" -o "$out/objects/probe"
if command -v qemu-arm >/dev/null; then
    answer="$(qemu-arm -L "$src" "$out/objects/probe" 2>&1)" || true
    [ "$answer" = caught ] || { echo "make_toolchain: the probe program did not run on the test runtime: $answer" >&2; exit 1; }
fi

mkdir -p "$out/runtime"
mv "$src/system" "$out/runtime/system"
rm -rf "$src" "$out/objects"
echo "$stamp" >"$out/stamp"
echo "make_toolchain: done in $((SECONDS - started)) s" >&2
