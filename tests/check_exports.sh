#!/bin/sh
# Fails unless the shared library's dynamic symbol table defines Sql*
# functions only (and the version node the linker adds).
set -eu
library="$1"
symbols=$(nm -D --defined-only "$library" | awk '{print $3}' | sed 's/@.*//' | sort -u)
[ -n "$symbols" ] || { echo "no exported symbols in $library"; exit 1; }
unexpected=$(printf '%s\n' "$symbols" | grep -v -E '^(Sql[A-Za-z]+|MRXODBC_1)$' || true)
if [ -n "$unexpected" ]; then
    echo "unexpected exports in $library:"
    printf '%s\n' "$unexpected"
    exit 1
fi
count=$(printf '%s\n' "$symbols" | grep -c '^Sql' || true)
echo "$count Sql* exports, nothing else"
