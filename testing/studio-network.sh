# A simulated studio on real network interfaces, for the studio test and benchmark (sourced, bash).
#
#   studio_can_run             prints why the studio cannot be built here (not root, no `ip netns`,
#                              no bridge or veth) and fails; succeeds silently otherwise
#   studio_up MACHINES RATE    makes the namespaces of this run: "<id>l" holds the LAN's bridge,
#                              "<id>n" the internet's server (10.77.0.1), whose line is limited to
#                              RATE (a tc rate such as 200mbit) in both directions, and
#                              "<id>m1".."<id>mMACHINES" the machines (10.77.0.11 on)
#   studio_down                ends every process started in those namespaces and removes them
#                              with their interfaces (callers make it part of their EXIT trap, so
#                              that it runs also when they fail)
#   studio_ns NAME             the namespace of "net", "lan" or "m1".."mN"
#   studio_mirror M FOLDER PORT  serves FOLDER over HTTP with nginx on machine M's address and PORT
#                              (a studio mirror); its access log is $studio_work/mirror/access.log
#
# Names are unique per run (studio_id), so runs side by side and leftovers of a killed run never
# meet. Addresses are private ones and exist only inside these namespaces; the host's own network
# is not touched.

studio_id="vt$(printf '%04x' $((RANDOM ^ $$)) | tail -c 4)"
studio_machines=0
studio_net_address=10.77.0.1

studio_ns() { case "$1" in lan) echo "${studio_id}l" ;; net) echo "${studio_id}n" ;; *) echo "${studio_id}$1" ;; esac; }
studio_machine_address() { echo "10.77.0.$((10 + $1))"; }

studio_can_run() {
  if [ "$(id -u)" != 0 ]; then
    echo "the simulated studio needs root (network namespaces, a bridge, tc)"
    return 1
  fi
  local probe="${studio_id}p"
  if ! command -v ip > /dev/null || ! ip netns add "$probe" 2> /dev/null; then
    echo "the simulated studio needs \`ip netns\` (iproute2 and network namespaces)"
    return 1
  fi
  local ok=1
  ip -n "$probe" link add b0 type bridge 2> /dev/null || ok=0
  ip -n "$probe" link add v0 type veth peer name v1 2> /dev/null || ok=0
  command -v tc > /dev/null || ok=0
  ip netns del "$probe"
  if [ "$ok" = 0 ]; then
    echo "the simulated studio needs bridge and veth interfaces and tc"
    return 1
  fi
}

# studio_link NAMESPACE ADDRESS: a veth from NAMESPACE's eth0 to the LAN's bridge.
studio_link() {
  local ns="$1" address="$2" lan
  lan="$(studio_ns lan)"
  local port="p${ns#"$studio_id"}"
  ip -n "$lan" link add "$port" type veth peer name eth0 netns "$ns"
  ip -n "$lan" link set "$port" master br0 up
  ip -n "$ns" link set lo up
  ip -n "$ns" addr add "$address/24" dev eth0
  ip -n "$ns" link set eth0 up
  # Local service discovery multicasts on the LAN; there is no default route to take it.
  ip -n "$ns" route add 224.0.0.0/4 dev eth0
}

studio_up() {
  studio_machines="$1"
  local rate="$2"
  ip netns add "$(studio_ns lan)"
  ip -n "$(studio_ns lan)" link add br0 type bridge mcast_snooping 0
  ip -n "$(studio_ns lan)" link set br0 up
  ip netns add "$(studio_ns net)"
  studio_link "$(studio_ns net)" "$studio_net_address"
  # The internet line: the server's sending limited on its side, its receiving on the bridge's.
  ip netns exec "$(studio_ns net)" tc qdisc add dev eth0 root tbf rate "$rate" burst 256kb latency 200ms
  ip netns exec "$(studio_ns lan)" tc qdisc add dev "pn" root tbf rate "$rate" burst 256kb latency 200ms
  local m
  for m in $(seq "$studio_machines"); do
    ip netns add "$(studio_ns "m$m")"
    studio_link "$(studio_ns "m$m")" "$(studio_machine_address "$m")"
    # The way to the internet, as a studio's router gives it.
    ip -n "$(studio_ns "m$m")" route add default via "$studio_net_address"
  done
}

studio_down() {
  local ns pid m
  for ns in $(studio_ns net) $(for m in $(seq "$studio_machines"); do studio_ns "m$m"; done) $(studio_ns lan); do
    ip netns list 2> /dev/null | grep -q "^$ns\b" || continue
    # Only processes inside this run's own namespaces.
    for pid in $(ip netns pids "$ns" 2> /dev/null); do kill -9 "$pid" 2> /dev/null; done
  done
  wait 2> /dev/null
  for ns in $(studio_ns net) $(for m in $(seq "$studio_machines"); do studio_ns "m$m"; done) $(studio_ns lan); do
    ip netns del "$ns" 2> /dev/null
  done
  return 0
}

# studio_in NAME COMMAND...: runs COMMAND in the namespace of NAME.
studio_in() { local ns; ns="$(studio_ns "$1")"; shift; ip netns exec "$ns" "$@"; }

# studio_home M: the home folder of machine M under $studio_work, with its settings file; further
# arguments are settings ("Key=value").
studio_home() {
  local m="$1" home="$studio_work/m$1"
  shift
  mkdir -p "$home/.config/Varno Tavik" "$home/banks"
  {
    echo '<?xml version="1.0" encoding="UTF-8"?>'
    echo '<PROPERTIES>'
    local setting
    for setting in "$@"; do echo "  <VALUE name=\"${setting%%=*}\" val=\"${setting#*=}\"/>"; done
    echo '</PROPERTIES>'
  } > "$home/.config/Varno Tavik/Varno Tavik.settings"
  chmod 600 "$home/.config/Varno Tavik/Varno Tavik.settings"
  echo "$home"
}

# studio_install M PRODUCT.json [OPTION...]: starts tavik-tool install on machine M in the
# background, with the further options given (such as --mirror URL); its pid (that of tavik-tool
# itself, which `ip netns exec` and `env` become) in studio_pid[M], its output in
# $studio_work/m<M>/out.
declare -a studio_pid
studio_install() {
  local m="$1" product="$2" home="$studio_work/m$1"
  shift 2
  ip netns exec "$(studio_ns "m$m")" env HOME="$home" XDG_CONFIG_HOME="$home/.config" \
    XDG_DATA_HOME="$home/.local/share" XDG_CACHE_HOME="$home/.cache" \
    "$studio_tool" install "$product" --install-folder "$home/banks" --json "$@" > "$home/out" 2>&1 &
  studio_pid[$m]=$!
}

# studio_wait M SECONDS: waits for machine M's install and returns its status; one that has not
# ended within SECONDS is paused (Ctrl-C) and waited for, and the status is 124.
studio_wait() {
  local pid="${studio_pid[$1]}" status=0 waited
  for ((waited = 0; waited < $2 * 10; waited++)); do
    kill -0 "$pid" 2> /dev/null || break
    sleep 0.1
  done
  if kill -0 "$pid" 2> /dev/null; then
    kill -INT "$pid" 2> /dev/null
    wait "$pid" 2> /dev/null
    return 124
  fi
  wait "$pid" || status=$?
  return "$status"
}

# studio_mirror M FOLDER PORT: nginx in machine M's namespace serving FOLDER (the files at
# http://<M's address>:PORT/<name>, no listing) until studio_down; its configuration, logs and
# temporary folders in $studio_work/mirror, the access log (nginx's "combined" format, one line a
# request) there as access.log. Fails, saying why, when nginx is missing or does not answer.
studio_mirror() {
  local m="$1" folder="$2" port="$3" dir="$studio_work/mirror" nginx address
  nginx="$(command -v nginx || echo /usr/sbin/nginx)"
  [ -x "$nginx" ] || { echo "nginx is missing (./tavik setup installs it)"; return 1; }
  address="$(studio_machine_address "$m")"
  mkdir -p "$dir"
  # Workers run as root: the run's folders (mktemp) are root's own and closed to other users.
  cat > "$dir/nginx.conf" <<CONF
user root;
worker_processes 1;
pid $dir/nginx.pid;
error_log $dir/error.log;
events { worker_connections 64; }
http {
    access_log $dir/access.log;
    client_body_temp_path $dir/body;
    proxy_temp_path $dir/proxy;
    fastcgi_temp_path $dir/fastcgi;
    uwsgi_temp_path $dir/uwsgi;
    scgi_temp_path $dir/scgi;
    default_type application/octet-stream;
    sendfile on;
    server {
        listen $address:$port;
        root $folder;
        autoindex off;
    }
}
CONF
  studio_in "m$m" "$nginx" -p "$dir" -c "$dir/nginx.conf" -e "$dir/error.log" -g 'daemon off;' \
    > "$dir/out" 2>&1 &
  for _ in $(seq 100); do
    studio_in "m$m" curl -s -o /dev/null "http://$address:$port/" && return 0
    kill -0 $! 2> /dev/null || break
    sleep 0.1
  done
  echo "nginx did not start on $address:$port: $(tail -n 3 "$dir/error.log" "$dir/out" 2> /dev/null)"
  return 1
}
