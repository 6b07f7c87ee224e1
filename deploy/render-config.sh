#!/usr/bin/env bash
# Fills in the web server configurations of this directory for one installed tree:
#   render-config.sh --prefix PREFIX --port PORT [--bind ADDRESS] [--rundir DIR] [--user USER]
#                    [--upload-limit MIB] [--file-limit MIB]
# writes DIR/lighttpd.conf, DIR/apache2-httpd.conf and DIR/apache2-site.conf.
# ADDRESS defaults to 127.0.0.1, DIR to PREFIX/run, USER (the account the servers change
# to when started as root) to www-data; an upload may carry 512 MiB a request and 256 MiB
# a file.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
prefix="" port="" bind=127.0.0.1 rundir="" user=www-data upload_mib=512 file_mib=256
while [ $# -gt 0 ]; do
  case $1 in
    --prefix) prefix=$2; shift 2 ;;
    --port) port=$2; shift 2 ;;
    --bind) bind=$2; shift 2 ;;
    --rundir) rundir=$2; shift 2 ;;
    --user) user=$2; shift 2 ;;
    --upload-limit) upload_mib=$2; shift 2 ;;
    --file-limit) file_mib=$2; shift 2 ;;
    *) echo "render-config.sh: unknown argument $1" >&2; exit 2 ;;
  esac
done
if [ -z "$prefix" ] || [ -z "$port" ]; then
  echo "usage: render-config.sh --prefix PREFIX --port PORT [--bind ADDRESS] [--rundir DIR] [--user USER]" >&2
  exit 2
fi
case $port in *[!0-9]*) echo "render-config.sh: port must be a number: $port" >&2; exit 2 ;; esac
for limit in "$upload_mib" "$file_mib"; do
  case $limit in ''|*[!0-9]*|0) echo "render-config.sh: a limit must be a number of MiB: $limit" >&2; exit 2 ;; esac
done
upload_bytes=$((upload_mib * 1024 * 1024)) upload_kb=$((upload_mib * 1024)) file_bytes=$((file_mib * 1024 * 1024))
prefix=$(cd "$prefix" && pwd -P)
rundir=${rundir:-$prefix/run}
mkdir -p "$rundir"
rundir=$(cd "$rundir" && pwd -P)
group=$(id -gn "$user" 2>/dev/null || echo "$user")
lighttpd_user=""
if [ "$(id -u)" -eq 0 ]; then
  # The servers open their logs after changing to the user.
  chown "$user:$group" "$rundir"
  lighttpd_user="server.username = \"$user\"
server.groupname = \"$group\""
fi
render() {
  local template=$1 out=$2
  awk -v prefix="$prefix" -v port="$port" -v bind="$bind" -v rundir="$rundir" \
      -v user="$user" -v group="$group" -v luser="$lighttpd_user" \
      -v upload="$upload_bytes" -v upload_kb="$upload_kb" -v file="$file_bytes" '
    { gsub(/@PREFIX@/, prefix); gsub(/@PORT@/, port); gsub(/@BIND@/, bind)
      gsub(/@UPLOAD_LIMIT_KB@/, upload_kb); gsub(/@UPLOAD_LIMIT@/, upload); gsub(/@FILE_LIMIT@/, file)
      gsub(/@RUNDIR@/, rundir); gsub(/@USER@/, user); gsub(/@GROUP@/, group)
      gsub(/@LIGHTTPD_USER@/, luser); print }' "$template" >"$out"
}
render "$here/lighttpd.conf.in" "$rundir/lighttpd.conf"
render "$here/apache2-httpd.conf.in" "$rundir/apache2-httpd.conf"
render "$here/apache2-site.conf.in" "$rundir/apache2-site.conf"
echo "$rundir"
