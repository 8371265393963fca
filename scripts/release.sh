#!/usr/bin/env bash
# Builds the release archives of the checked-out sources into dist/:
#   <name>-<version>-win32.zip            the three stripped DLLs (Windows preset, Release), the
#                                         user's guide, LICENSE, CHANGELOG.md, SHA256SUMS
#   <name>-<version>-win32-tools.zip      modhost.exe with libsndfile as a DLL beside it (built
#                                         from Debian's source package, named in a note), the
#                                         LGPL's text, LICENSE, SHA256SUMS
#   <name>-<version>-linux-x86_64.tar.gz  modhost and the modules as `cmake --install` lays them
#                                         out, with the same documents
#   <name>_<version>_amd64.deb            the same Linux files under /usr, depending on the
#                                         Debian packages modhost needs (dpkg-deb)
# Name and version are the project's own (CMakeLists.txt). The archives are byte-identical
# from one commit in any folder on any machine with the same packages: times come from the
# commit (SOURCE_DATE_EPOCH), entries are sorted, owners and modes are fixed, and the
# binaries hold no build paths and no link time.
#   scripts/release.sh           builds in build/release
#   scripts/release.sh --check   then builds a copy of the sources in another folder
#                                (build/release-check) and compares the archives byte for byte
set -euo pipefail
cd "$(dirname "$0")/.."
source_dir=$PWD

case "${1:-}" in
  "" | --check) ;;
  *) echo "usage: $0 [--check]" >&2; exit 1 ;;
esac

scripts/setup.sh all
git diff --quiet HEAD -- || echo "release: the archives include changes not yet committed" >&2
export SOURCE_DATE_EPOCH=${SOURCE_DATE_EPOCH:-$(git log -1 --format=%ct)}
export TZ=UTC LC_ALL=C
unset ZIPOPT GZIP

cache_value() { sed -n "s/^$1:[A-Z]*=//p" "$2/CMakeCache.txt"; }

# Every file and folder under $1 with the commit's time and fixed modes.
normalise() {
  find "$1" -type d -exec chmod 755 {} +
  find "$1" -type f -exec chmod 644 {} +
  find "$1" -type f \( -name '*.so' -o -path '*/bin/*' \) -exec chmod 755 {} +
  find "$1" -exec touch -h -d "@$SOURCE_DATE_EPOCH" {} +
}

# The user's guide as HTML in the folder $1, beside its pictures: GitHub's Markdown (cmark-gfm
# with its tables), in a page of its own, headings given the ids GitHub's links to them use.
write_guide_html() {
  local folder=$1 name=$2 version=$3
  cmark-gfm -e table -e autolink -e strikethrough docs/user-guide.md |
    python3 -c '
import re, sys
used = {}
def anchor(match):
    text = re.sub(r"<[^>]*>", "", match.group(2))
    slug = re.sub(r"[^\w\- ]", "", text.lower()).replace(" ", "-")
    count = used.get(slug, 0)
    used[slug] = count + 1
    suffix = "-%d" % count if count else ""
    return "<h%s id=\"%s%s\">%s</h%s>" % (match.group(1), slug, suffix, match.group(2), match.group(1))
title = sys.argv[1]
body = re.sub(r"<h([1-6])>(.*?)</h\1>", anchor, sys.stdin.read())
sys.stdout.write("<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\"/>\n"
                 "<title>%s</title>\n</head>\n<body>\n%s</body>\n</html>\n" % (title, body))
' "$name $version: user's guide" >"$folder/user-guide.html"
}

# SHA256SUMS of every other file in the folder $1, by sorted relative path.
write_checksums() {
  (cd "$1" && find . -type f ! -name SHA256SUMS | sed 's|^\./||' | sort | xargs sha256sum \
    >SHA256SUMS)
}

# build_archives SOURCE BUILD DIST: builds both platforms from SOURCE in BUILD, writes to DIST.
build_archives() {
  local src=$1 build=$2 dist=$3
  (cd "$src" && cmake --preset windows -B "$build/windows" -DCMAKE_BUILD_TYPE=Release \
    -DMODULES_BUILD_TESTS=OFF >/dev/null)
  (cd "$src" && cmake --preset linux -B "$build/linux" -DCMAKE_BUILD_TYPE=Release \
    -DMODULES_BUILD_TESTS=OFF -DCMAKE_INSTALL_PREFIX=/usr/local >/dev/null)
  # modhost.exe of the tools zip links libsndfile as a DLL, which its user may replace.
  (cd "$src" && cmake --preset windows -B "$build/windows-tools" -DCMAKE_BUILD_TYPE=Release \
    -DMODULES_BUILD_TESTS=OFF -DMODULES_WINDOWS_SNDFILE_SHARED=ON >/dev/null)
  cmake --build "$build/windows"
  cmake --build "$build/linux"
  cmake --build "$build/windows-tools" --target modhost

  local name version
  name=$(cache_value CMAKE_PROJECT_NAME "$build/linux")
  version=$(cache_value CMAKE_PROJECT_VERSION "$build/linux")
  local stage=$build/stage
  rm -rf "$stage" && mkdir -p "$stage" "$dist"
  for platform in win32 linux-x86_64; do
    local base=$name-$version-$platform
    local preset=windows
    [ "$platform" = win32 ] || preset=linux
    cmake --install "$build/$preset" --strip --prefix "$stage/$base" >/dev/null
    local documents=$stage/$base
    [ "$platform" = win32 ] || documents=$stage/$base/share/doc/$name
    (cd "$src" && write_guide_html "$documents" "$name" "$version")
    write_checksums "$stage/$base"
    normalise "$stage/$base"
  done

  stage_tools "$src" "$build/windows-tools" "$stage/$name-$version-win32-tools" "$name" "$version"

  local zip=$dist/$name-$version-win32.zip
  local tools=$dist/$name-$version-win32-tools.zip
  local tarball=$dist/$name-$version-linux-x86_64.tar.gz
  rm -f "$zip" "$tools" "$tarball"
  (cd "$stage" && find "$name-$version-win32" -type f | sort | zip -X -D -q -9 "$zip" -@)
  (cd "$stage" && find "$name-$version-win32-tools" -type f | sort | zip -X -D -q -9 "$tools" -@)
  tar --sort=name --mtime="@$SOURCE_DATE_EPOCH" --owner=0 --group=0 --numeric-owner \
    --format=gnu -C "$stage" -cf - "$name-$version-linux-x86_64" | gzip -9 -n >"$tarball"
  write_deb "$stage" "$name" "$version" "$dist"
  echo "wrote $zip, $tools, $tarball and $deb"
}

# stage_tools SOURCE BUILD FOLDER NAME VERSION: the Windows tools in FOLDER: modhost.exe and
# the libsndfile DLL it imports, stripped; libsndfile's licence, the LGPL, as its source
# holds it; a note naming that source, Debian's package, so that anyone can build the DLL
# again, changed or not, and put it in place of this one.
stage_tools() {
  local src=$1 build=$2 folder=$3 name=$4 version=$5
  local sndfile=$build/third_party/sndfile
  local source debian
  source=$(ls -d "$build"/third_party/sndfile-source/libsndfile-*/)
  debian=$(cat "$sndfile/debian-source.txt" | sed -n 's/^libsndfile=\([^ ]*\).*/\1/p')
  rm -rf "$folder" && mkdir -p "$folder"
  cp "$build/host/modhost.exe" "$sndfile/bin/libsndfile.dll" "$src/LICENSE" "$folder/"
  i686-w64-mingw32-strip "$folder/modhost.exe" "$folder/libsndfile.dll"
  cp "$source/COPYING" "$folder/COPYING.LGPL-2.1.txt"
  cat >"$folder/libsndfile.txt" <<NOTE
libsndfile.dll, which modhost.exe reads and writes audio files through, is libsndfile,
built for 32-bit Windows from Debian's source package libsndfile, version $debian,
unchanged:

    apt-get source libsndfile=$debian

It is built with libsndfile's own CMake, in Release, with the MinGW-w64 i686 compilers
(g++-mingw-w64-i686), its built-in formats only (no external codecs):

    $(sed -n 's/^[^ ]* [^ ]* //p' "$sndfile/debian-source.txt")

libsndfile is free software under the GNU Lesser General Public License, version 2.1 or
later; COPYING.LGPL-2.1.txt, beside this note, is its text. You may replace
libsndfile.dll with another build of libsndfile, of this version or a compatible one:
modhost.exe loads whichever libsndfile.dll lies beside it.

modhost.exe itself is under the MIT License (LICENSE). Give it the folder of the modules
with --modules FOLDER, for example: modhost.exe --modules ..\\$name-$version-win32 list
NOTE
  write_checksums "$folder"
  normalise "$folder"
}

# The Debian packages that the binaries under $1 link, with the least versions they need.
package_depends() {
  local binaries=() binary scratch
  for binary in $(find "$1" -type f \( -name '*.so' -o -path '*/bin/*' \) | LC_ALL=C sort); do
    binaries+=("-e$binary")
  done
  scratch=$(mktemp -d)
  mkdir "$scratch/debian"
  printf 'Source: scratch\n\nPackage: scratch\nArchitecture: amd64\n' >"$scratch/debian/control"
  (cd "$scratch" && dpkg-shlibdeps -O "${binaries[@]}" 2>/dev/null) | sed -n 's/^shlibs:Depends=//p'
  rm -rf "$scratch"
}

# write_deb STAGE NAME VERSION DIST: the Linux tools as a Debian package, the tar.gz's files
# under /usr. The installed modhost finds its modules relative to its own folder, as there.
write_deb() {
  local stage=$1 name=$2 version=$3 dist=$4
  local package=${name//_/-} root=$stage/deb
  rm -rf "$root" && mkdir -p "$root/DEBIAN"
  cp -a "$stage/$name-$version-linux-x86_64" "$root/usr"
  rm "$root/usr/SHA256SUMS"
  local depends
  depends=$(package_depends "$root")
  [ -n "$depends" ] || { echo "release: dpkg-shlibdeps finds no dependencies" >&2; exit 1; }
  cat >"$root/DEBIAN/control" <<CONTROL
Package: $package
Version: $version
Architecture: amd64
Maintainer: $name developers <nobody@localhost>
Installed-Size: $(du -sk --apparent-size "$root/usr" | cut -f1)
Depends: $depends
Section: sound
Priority: optional
Description: audio modules and modhost, the host that runs them offline
 wave_player, soft_distortion and band_equalizer as Linux shared objects in
 /usr/lib/$name/modules, and modhost, which loads them and renders, plots and
 validates them.
CONTROL
  (cd "$root" && find usr -type f | LC_ALL=C sort | xargs md5sum >DEBIAN/md5sums)
  normalise "$root"
  deb=$dist/${package}_${version}_amd64.deb
  rm -f "$deb"
  dpkg-deb --root-owner-group -Zxz --build "$root" "$deb" >/dev/null
}

build_archives "$source_dir" "$source_dir/build/release" "$source_dir/dist"

if [ "${1:-}" = --check ]; then
  # The same sources in another folder, built in another folder.
  check=$source_dir/build/release-check
  rm -rf "$check" && mkdir -p "$check/src"
  tar --exclude=./build --exclude=./dist --exclude=./out --exclude=./.git -cf - . |
    tar -x -C "$check/src"
  build_archives "$check/src" "$check/build" "$check/dist"
  for archive in dist/*-win32.zip dist/*-win32-tools.zip dist/*-linux-x86_64.tar.gz dist/*.deb; do
    if ! cmp "$archive" "$check/dist/$(basename "$archive")"; then
      echo "not reproducible: $archive differs from the build in $check" >&2
      exit 1
    fi
  done
  echo "reproducible: the archives of both builds are byte-identical"
  (cd dist && sha256sum -- *)
fi
