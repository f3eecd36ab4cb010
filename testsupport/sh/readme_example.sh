# The README's examples as a reader meets them (sourced).
#
# readme_example README TEXT...: prints the one example block of README (its
# indented lines, without their four-space indent) that holds every TEXT;
# fails, saying how many blocks it found, when that is not exactly one.
readme_example() {
  python3 - "$@" <<'PY'
import sys
readme, wants = sys.argv[1], sys.argv[2:]
blocks, block = [], []
for line in open(readme, encoding="utf-8").read().split("\n") + [""]:
    if line.startswith("    "):
        block.append(line[4:])
    elif block:
        blocks.append("\n".join(block))
        block = []
found = [b for b in blocks if all(w in b for w in wants)]
if len(found) != 1:
    sys.exit("%s: %d examples hold %s" % (readme, len(found), " and ".join(repr(w) for w in wants)))
print(found[0])
PY
}
