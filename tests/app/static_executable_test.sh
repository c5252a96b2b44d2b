#!/usr/bin/env bash
# The release launcher must need nothing from the host: it is statically
# linked and answers --version in an empty root that holds only itself.
set -euo pipefail
launcher=$1
expected_version=$2

file "$launcher" | grep -q 'statically linked'

root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
cp "$launcher" "$root/varnelo-launcher"
version=$(chroot "$root" /varnelo-launcher --version)
[ "$version" = "$expected_version" ]
