# Shared by the throwaway test servers (postgres-cluster.sh, mariadb-server.sh);
# sourced, not run. Each script defines log() before it sources this file.

# The system user the test servers run as when started by root: neither
# server may run as root.
readonly SERVICE_USER=mrxodbc-test

# Creates the service user when running as root and it is missing.
ensure_service_user() {
    [[ $(id -u) -eq 0 ]] || return 0
    if ! getent passwd "$SERVICE_USER" >/dev/null; then
        log "creating system user $SERVICE_USER"
        useradd --system --user-group --no-create-home --home-dir /nonexistent \
            --shell /usr/sbin/nologin "$SERVICE_USER"
    fi
}

# True when nothing accepts connections on 127.0.0.1:$1.
port_free() {
    ! (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null
}
