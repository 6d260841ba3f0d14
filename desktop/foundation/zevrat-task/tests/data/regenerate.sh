#!/bin/sh
# Rewrites blake3_vectors.txt with `b3sum`: for each official input length,
# the input of bytes i mod 251 and the first 32 bytes of its digest.
set -eu
cd "$(dirname "$0")"
out=blake3_vectors.txt
echo "# length digest (b3sum over bytes i mod 251); regenerate with regenerate.sh" > $out.tmp
for n in 0 1 1023 1024 1025 2048 2049 3072 3073 4096 4097 5120 5121 6144 6145 7168 7169 8192 8193 16384 31744 102400; do
    digest=$(python3 -c "import sys; sys.stdout.buffer.write(bytes(i % 251 for i in range($n)))" | b3sum --no-names)
    echo "$n $digest" >> $out.tmp
done
mv $out.tmp $out
