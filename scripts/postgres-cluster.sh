#!/usr/bin/env bash
# A throwaway PostgreSQL cluster for the integration tests.
#
#   scripts/postgres-cluster.sh start DIR   creates DIR (absent or empty), starts
#                                           a cluster in it and writes DIR/env
#   scripts/postgres-cluster.sh stop DIR    stops that cluster and removes DIR
#
# The cluster listens on 127.0.0.1 only, on a free port, with no Unix socket,
# and trusts every local TCP connection: it holds test data only. Run as
# root, it runs as the system user mrxodbc-test (created when missing), since
# PostgreSQL refuses to run as root.
#
# `start` prints the settings the tests read, as shell assignments, and writes
# them to DIR/env for sourcing:
#   export PGHOST=127.0.0.1 PGPORT=<port> PGUSER=mrxodbc PGDATABASE=mrxodbc_test
# PG_BINDIR names another folder of PostgreSQL server programs (default: the
# newest /usr/lib/postgresql/<version>/bin, 15 on Debian 12).
set -euo pipefail

readonly DB_USER=mrxodbc
readonly DB_NAME=mrxodbc_test
readonly MARKER=.mrxodbc-test-cluster

usage() {
    echo "usage: $0 start|stop DIR" >&2
    exit 2
}

log() { echo "postgres-cluster: $*" >&2; }

# shellcheck source=scripts/test-server-common.sh
source "$(dirname "${BASH_SOURCE[0]}")/test-server-common.sh"

bindir() {
    if [[ -n "${PG_BINDIR:-}" ]]; then
        echo "$PG_BINDIR"
        return
    fi
    if [[ -x /usr/lib/postgresql/15/bin/initdb ]]; then
        echo /usr/lib/postgresql/15/bin
        return
    fi
    local newest
    newest=$(ls -d /usr/lib/postgresql/*/bin 2>/dev/null | sort -V | tail -n 1 || true)
    [[ -n "$newest" ]] || { log "no PostgreSQL server programs under /usr/lib/postgresql (install postgresql)"; exit 1; }
    echo "$newest"
}

# Runs a command as the cluster's owner: the service user under root,
# otherwise the calling user.
as_owner() {
    if [[ $(id -u) -eq 0 ]]; then
        runuser -u "$SERVICE_USER" -- "$@"
    else
        "$@"
    fi
}

start() {
    local dir=$1 bin port attempt
    bin=$(bindir)
    if [[ -e "$dir" && -n "$(ls -A "$dir" 2>/dev/null)" ]]; then
        log "$dir exists and is not empty"
        exit 1
    fi
    mkdir -p "$dir"
    dir=$(cd "$dir" && pwd)
    touch "$dir/$MARKER"
    ensure_service_user
    if [[ $(id -u) -eq 0 ]]; then
        chown "$SERVICE_USER:$SERVICE_USER" "$dir"
        chmod 0700 "$dir"
    fi

    as_owner "$bin/initdb" --pgdata="$dir/data" --username="$DB_USER" --auth-local=trust \
        --auth-host=trust --encoding=UTF8 --no-locale --no-sync --no-instructions \
        >"$dir/initdb.log" 2>&1 || { cat "$dir/initdb.log" >&2; log "initdb failed"; exit 1; }

    # A free port: probe, then let the server bind it; another process can
    # still take it in between, so a failed start tries the next candidate.
    port=$((20000 + RANDOM % 30000))
    for attempt in $(seq 1 20); do
        port=$((port + 1))
        port_free "$port" || continue
        cat >"$dir/data/postgresql.auto.conf" <<EOF
listen_addresses = '127.0.0.1'
port = $port
unix_socket_directories = ''
max_connections = 100
fsync = off
synchronous_commit = off
full_page_writes = off
EOF
        chown --reference="$dir/data" "$dir/data/postgresql.auto.conf"
        if as_owner "$bin/pg_ctl" --pgdata="$dir/data" --log="$dir/postgres.log" --wait \
            --timeout=60 start >/dev/null 2>&1; then
            break
        fi
        if grep -q "could not bind\|could not create any TCP/IP sockets" "$dir/postgres.log" 2>/dev/null; then
            log "port $port was taken, trying another (attempt $attempt)"
            continue
        fi
        cat "$dir/postgres.log" >&2 || true
        log "the server did not start"
        exit 1
    done
    if ! as_owner "$bin/pg_ctl" --pgdata="$dir/data" status >/dev/null 2>&1; then
        log "no free port found"
        exit 1
    fi

    as_owner "$bin/createdb" --host=127.0.0.1 --port="$port" --username="$DB_USER" "$DB_NAME"

    cat >"$dir/env" <<EOF
export PGHOST=127.0.0.1
export PGPORT=$port
export PGUSER=$DB_USER
export PGDATABASE=$DB_NAME
EOF
    cat "$dir/env"
    log "started on 127.0.0.1:$port in $dir"
}

stop() {
    local dir=$1 bin
    [[ -d "$dir" ]] || { log "$dir does not exist: nothing to stop"; return 0; }
    # Only a folder this script made is removed.
    [[ -e "$dir/$MARKER" ]] || { log "$dir was not made by this script; leaving it alone"; exit 1; }
    bin=$(bindir)
    if [[ -f "$dir/data/postmaster.pid" ]]; then
        if ! as_owner "$bin/pg_ctl" --pgdata="$dir/data" --mode=fast --wait --timeout=60 stop \
            >/dev/null 2>&1; then
            log "fast shutdown failed; stopping immediately"
            as_owner "$bin/pg_ctl" --pgdata="$dir/data" --mode=immediate --wait --timeout=60 \
                stop >/dev/null 2>&1 || true
        fi
    fi
    rm -rf -- "$dir"
    log "stopped and removed $dir"
}

[[ $# -eq 2 ]] || usage
case "$1" in
start) start "$2" ;;
stop) stop "$2" ;;
*) usage ;;
esac
