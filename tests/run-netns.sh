#!/usr/bin/env bash
# SPDX-FileCopyrightText: 2026 The KorvaneGraphics authors
# SPDX-License-Identifier: BSD-3-Clause

# Runs a test in user, network and mount namespaces of its own: no network but a loopback
# interface (down until the test brings it up), and an /etc/resolv.conf that names a name
# server on 127.0.0.1, which the test itself plays. Where namespaces cannot be made (a
# container that forbids them), the test runs as it is and skips what needs them.
set -u
resolv=$(mktemp)
trap 'rm -f "$resolv"' EXIT
printf 'nameserver 127.0.0.1\noptions timeout:30 attempts:2\n' >"$resolv"
namespaces=(unshare --user --map-root-user --net --mount)
if "${namespaces[@]}" true 2>/dev/null; then
  KORVANE_TEST_NETNS=1 "${namespaces[@]}" \
    sh -c 'mount --bind "$0" /etc/resolv.conf && exec "$@"' "$resolv" "$@"
else
  echo "run-netns.sh: no namespaces can be made here; running $1 without them" >&2
  "$@"
fi
