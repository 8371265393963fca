#!/usr/bin/env bash
# Checks the archives in dist/ (scripts/release.sh) as a user meets them, each unpacked into
# an empty folder:
#   win32.zip            exactly the files a user gets, their checksums, and the Windows test
#                        host (tests/release/archive_test.cpp) under wine on the unpacked DLLs:
#                        identification, exports, imports, version, a render; the guide's
#                        HTML and its pictures, every text inside its canvas
#   win32-tools.zip      exactly its files and their checksums, the LGPL and the note naming
#                        libsndfile's Debian source package, modhost.exe importing the
#                        libsndfile DLL beside it and system DLLs only, and modhost.exe run
#                        from the unpacked zip under wine: validate and render on the zip's
#                        DLLs
#   linux-x86_64.tar.gz  the checksums, the modules' exports and libraries, the note on what
#                        modhost needs, and the unpacked modhost, run with no module option,
#                        finding and rendering its modules
#   amd64.deb            installed with apt-get (as root), its modhost validating the three
#                        modules it finds, and removed again
# and in the archives that no binary holds the folder it was built from. The Windows test host is
# built here, in build/release/windows-tests, so that this runs right after release.sh.
set -euo pipefail
cd "$(dirname "$0")/.."
export WINEDEBUG=-all
unset MODHOST_MODULES

fail() { echo "check-release: $*" >&2; exit 1; }

# The guide's HTML in the folder $1: well-formed, a table for each of the Markdown's tables,
# and every picture and link it names present: a file of the archive or an id of the page.
check_guide_html() {
  local html=$1/user-guide.html
  [ -f "$html" ] || fail "no user-guide.html in $1"
  xmllint --noout "$html" || fail "user-guide.html is not well-formed"
  local tables rendered
  tables=$(grep -cE '^\|( *:?-+:? *\|)+ *$' docs/user-guide.md)
  rendered=$(xmllint --xpath 'count(//table)' "$html")
  [ "$rendered" -eq "$tables" ] ||
    fail "user-guide.html has $rendered tables where the guide has $tables"
  ! xmllint --xpath '//p/text()' "$html" | grep -q '^|' || fail "user-guide.html shows a table as text"
  local target
  while read -r target; do
    case $target in
      http://* | https://* | mailto:*) ;;
      '#'*) [ "$(xmllint --xpath "count(//*[@id='${target#\#}'])" "$html")" -eq 1 ] ||
        fail "user-guide.html links to $target, which it has no heading for" ;;
      *) [ -f "$1/$target" ] || fail "user-guide.html names $target, which the archive lacks" ;;
    esac
  done < <(xmllint --xpath '//@href | //@src' "$html" | sed -n 's/^ *\(href\|src\)="\(.*\)"$/\2/p')
  echo "user-guide.html: well-formed, $tables tables, every picture and link present"
}

zip_file=$(ls dist/*-win32.zip)
tools_zip=$(ls dist/*-win32-tools.zip)
tarball=$(ls dist/*-linux-x86_64.tar.gz)
deb=$(ls dist/*_amd64.deb)

echo "--- the Windows test host"
tests_build=build/release/windows-tests
cmake --preset windows -B "$tests_build" -DMODULES_BUILD_HOST_TOOLS=OFF >/dev/null ||
  fail "cannot configure the Windows test host in $tests_build"
cmake --build "$tests_build" --target archive_test ||
  fail "cannot build the Windows test host in $tests_build"
archive_test=$tests_build/tests/archive_test.exe
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

echo "--- $zip_file"
mkdir "$work/win32"
unzip -q "$zip_file" -d "$work/win32"
base=$(basename "$zip_file" .zip)
expected="$base/CHANGELOG.md $base/LICENSE $base/SHA256SUMS $base/band_equalizer.dll
$(cd docs && find images -type f | sed "s|^|$base/|")
$base/soft_distortion.dll $base/user-guide.html $base/user-guide.md $base/wave_player.dll"
actual=$(cd "$work/win32" && find . -type f | sed 's|^\./||' | LC_ALL=C sort | tr '\n' ' ')
[ "$actual" = "$(echo $expected | tr ' ' '\n' | LC_ALL=C sort | tr '\n' ' ')" ] ||
  fail "the zip holds: $actual"
(cd "$work/win32/$base" && sha256sum --quiet -c SHA256SUMS) || fail "zip checksums differ"
check_guide_html "$work/win32/$base"
python3 tests/release/picture_text_bounds.py "$work/win32/$base/images" ||
  fail "a picture's text leaves its canvas"
wine "$archive_test" "$(winepath -w "$work/win32/$base")" >"$work/wine.log" 2>&1 ||
  { cat "$work/wine.log"; fail "the Windows test host fails on the zip's DLLs"; }
grep '^\[  PASSED  \]' "$work/wine.log"

# No folder of the machine that built them is written into the binaries.
for binary in "$work"/win32/*/*.dll; do
  ! grep -q -a "$PWD" "$binary" || fail "$(basename "$binary") holds the path $PWD"
done

echo "--- $tools_zip"
mkdir "$work/tools"
unzip -q "$tools_zip" -d "$work/tools"
tools=$work/tools/$(basename "$tools_zip" .zip)
actual=$(cd "$tools" && find . -type f | sed 's|^\./||' | LC_ALL=C sort | paste -sd' ')
[ "$actual" = "COPYING.LGPL-2.1.txt LICENSE SHA256SUMS libsndfile.dll libsndfile.txt modhost.exe" ] ||
  fail "the tools zip holds: $actual"
(cd "$tools" && sha256sum --quiet -c SHA256SUMS) || fail "tools zip checksums differ"
grep -q "GNU LESSER GENERAL PUBLIC LICENSE" "$tools/COPYING.LGPL-2.1.txt" ||
  fail "COPYING.LGPL-2.1.txt is not the LGPL"
debian=$(dpkg-query -W -f='${source:Version}' libsndfile1-dev)
grep -q "Debian's source package libsndfile, version $debian," "$tools/libsndfile.txt" ||
  fail "libsndfile.txt does not name Debian's libsndfile $debian"
# What the two binaries import: each other and the system's DLLs, nothing a user lacks.
for binary in modhost.exe libsndfile.dll; do
  for dll in $(i686-w64-mingw32-objdump -p "$tools/$binary" | sed -n 's/^\tDLL Name: //p'); do
    case ${dll,,} in
      libsndfile.dll | kernel32.dll | msvcrt.dll | user32.dll | shell32.dll | advapi32.dll) ;;
      *) fail "$binary imports $dll, which the tools zip does not carry" ;;
    esac
  done
done
grep -q 'DLL Name: libsndfile.dll' <<<"$(i686-w64-mingw32-objdump -p "$tools/modhost.exe")" ||
  fail "modhost.exe does not link the libsndfile DLL beside it"
for binary in "$tools"/*.exe "$tools"/*.dll; do
  ! grep -q -a "$PWD" "$binary" || fail "$(basename "$binary") holds the path $PWD"
done
modules_folder=$(winepath -w "$work/win32/$base")
# The DLLs by path: validate's Windows children are not given --modules to find names in.
(cd "$work" && wine "$tools/modhost.exe" validate "$modules_folder\\wave_player.dll" \
  "$modules_folder\\soft_distortion.dll" "$modules_folder\\band_equalizer.dll" \
  --sample-rates 44100 >"$work/tools-validate.log" 2>&1) ||
  { cat "$work/tools-validate.log"; fail "modhost.exe validate fails on the zip's DLLs"; }
for name in wave_player soft_distortion band_equalizer; do
  grep -q "^validating .*$name\.dll (seed" "$work/tools-validate.log" ||
    fail "modhost.exe did not validate $name.dll: $(cat "$work/tools-validate.log")"
done
sox -n -r 44100 -b 16 -c 2 "$work/tools-tone.wav" synth 0.5 sine 220 gain -12
rendered=$(cd "$work" && wine "$tools/modhost.exe" --modules "$modules_folder" render -l 0.5 \
  -o "$(winepath -w "$work/tools-out.wav")" wave_player \
  "Wave File in=$(winepath -w "$work/tools-tone.wav")" Gate=5 soft_distortion Shape=7 2>&1) ||
  fail "modhost.exe render fails: $rendered"
grep -q 'peak [0-9.]*[1-9]' <<<"$rendered" || fail "modhost.exe renders silence: $rendered"
echo "modhost.exe from the tools zip validates and renders the zip's DLLs with its libsndfile DLL"

echo "--- $tarball"
mkdir "$work/linux"
tar -xzf "$tarball" -C "$work/linux"
root="$work/linux/$(basename "$tarball" .tar.gz)"
(cd "$root" && sha256sum --quiet -c SHA256SUMS) || fail "tar.gz checksums differ"
modules="$root/lib/audio_modules/modules"
for module in wave_player:getModuleProperties,makeModule soft_distortion:getModuleProperties,makeModule \
  band_equalizer:main; do
  name=${module%%:*}
  exports=$(nm -D --defined-only "$modules/$name.so" | awk '{print $3}' | LC_ALL=C sort | paste -sd,)
  [ "$exports" = "${module#*:}" ] || fail "$name.so exports $exports"
  needed=$(readelf -d "$modules/$name.so" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p')
  for library in $needed; do
    case $library in libc.so.6 | libm.so.6 | libstdc++.so.6 | libgcc_s.so.1) ;;
      *) fail "$name.so needs $library" ;; esac
  done
done

for binary in "$root"/bin/* "$modules"/*; do
  ! grep -q -a "$PWD" "$binary" || fail "$(basename "$binary") holds the path $PWD"
done

check_guide_html "$root/share/doc/audio_modules"
note=$root/share/doc/audio_modules/INSTALL.txt
for package in libsndfile1 libflac12 libvorbisenc2 libopus0; do
  grep -qw "$package" "$note" || fail "$(basename "$note") does not name $package"
done

modhost=$root/bin/modhost
"$modhost" --version | grep -q "^modhost $(basename "$root" | sed 's/.*-\([0-9.]*\)-linux.*/\1/')$" ||
  fail "modhost --version: $("$modhost" --version)"
listing=$(cd / && "$modhost" list)
for name in wave_player soft_distortion band_equalizer; do
  grep -qx "    $modules/$name.so" <<<"$listing" || fail "modhost list does not find $name: $listing"
done
sox -n -r 44100 -b 16 -c 2 "$work/tone.wav" synth 0.5 sine 220 gain -12
render() {
  local output
  output=$(cd / && "$modhost" render -o "$work/out.wav" -l 0.5 "$@") || fail "render $*"
  grep -q 'peak [0-9.]*[1-9]' <<<"$output" || fail "render $* gives silence: $output"
}
render wave_player "Wave File in=$work/tone.wav" Gate=5
render -i "$work/tone.wav" soft_distortion Shape=7
render -i "$work/tone.wav" band_equalizer "Mid Gain=6"
echo "the installed modhost finds and renders its three modules"

# The package installed by apt, which brings what it declares it depends on, then removed.
echo "--- $deb"
package=$(dpkg-deb -f "$deb" Package)
dpkg-deb -f "$deb" Depends | grep -q libsndfile1 || fail "$package does not depend on libsndfile1"
if [ "$(id -u)" -ne 0 ]; then
  echo "check-release: not root, so $package is not installed and tried" >&2
else
  ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed' ||
    fail "$package is installed already: remove it (apt-get remove $package) and run this again"
  DEBIAN_FRONTEND=noninteractive apt-get install -y -q "./$deb" >"$work/apt.log" 2>&1 ||
    { cat "$work/apt.log"; fail "apt-get cannot install $deb"; }
  report=$(cd / && /usr/bin/modhost validate wave_player soft_distortion band_equalizer 2>&1) ||
    status=$?
  DEBIAN_FRONTEND=noninteractive apt-get remove -y -q "$package" >>"$work/apt.log" 2>&1 ||
    fail "apt-get cannot remove $package"
  [ "${status:-0}" -eq 0 ] || { echo "$report"; fail "the installed modhost validate fails"; }
  for name in wave_player soft_distortion band_equalizer; do
    grep -q "^validating /usr/lib/.*/$name.so " <<<"$report" ||
      fail "the installed modhost does not find $name: $report"
  done
  echo "the installed package's modhost validates its three modules; $package removed again"
fi
