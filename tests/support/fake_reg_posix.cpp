#include <filesystem>

#include "support/fake_reg.hpp"
#include "support/process.hpp"

namespace telvo::testing {

FakeReg::FakeReg() {
  std::filesystem::create_directories(dir_.path() / "bin");
  const std::string dir = dir_.path().string();
  writeScript(binDir() + "/reg", "dir='" + dir + "'\n" + R"SH(
for a in "$@"; do printf '%s\n' "$a"; done >> "$dir/calls"
printf '%s\n' ')SH" + kCallEnd + R"SH(' >> "$dir/calls"
if [ -f "$dir/fail-status" ]; then
  cat "$dir/fail-output"
  exit "$(cat "$dir/fail-status")"
fi
touch "$dir/registry"
ID="$2\\$4"
export ID
others() { awk -F'\t' '$1 != ENVIRON["ID"]' "$dir/registry"; }
case "$1" in
add)
  others > "$dir/registry.new"
  printf '%s\t%s\t%s\n' "$ID" "$6" "$8" >> "$dir/registry.new"
  mv "$dir/registry.new" "$dir/registry"
  echo "The operation completed successfully."
  ;;
delete)
  if awk -F'\t' '$1 == ENVIRON["ID"] { found = 1 } END { exit !found }' "$dir/registry"; then
    others > "$dir/registry.new"
    mv "$dir/registry.new" "$dir/registry"
    echo "The operation completed successfully."
  else
    echo "ERROR: The system was unable to find the specified registry key or value."
    exit 1
  fi
  ;;
*)
  echo "ERROR: Invalid syntax."
  exit 1
  ;;
esac
)SH");
}

FakeReg::~FakeReg() = default;

}  // namespace telvo::testing
