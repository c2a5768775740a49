#!/usr/bin/env bash
# Install test: lays out BUILD_DIR (a Release build, e.g. build-package) with `cmake --install` in a
# temporary prefix, moves BUILD_DIR away meanwhile (it comes back at the end, also on failure), checks that
# no installed binary names the build folder, and runs the installed programs: keybridge --check of a home
# made from the installed sample settings, a headless server on the installed virtual encoder, and the
# installed keybridge-client issuing, reading and erasing a card; then the installed encoder-host: a new
# key, --check of a home made from the installed sample, and keybridge --check through it.
set -euo pipefail
build=$(cd "${1:?usage: install_test.sh BUILD_DIR}" && pwd)

fail() {
  echo "install test: $*" >&2
  exit 1
}

work=$(mktemp -d "${TMPDIR:-/tmp}/keybridge-install.XXXXXX")
prefix=$work/prefix
home=$work/home
aside=$(mktemp -d "$build.aside.XXXXXX")
server=""
cleanup() {
  [ -z "$server" ] || kill -KILL "$server" 2>/dev/null || true
  [ ! -d "$aside/build" ] || mv "$aside/build" "$build"
  rmdir "$aside"
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

cmake --install "$build" --prefix "$prefix" >/dev/null
mv "$build" "$aside/build"

# Nothing installed may point back at the build folder: run paths, or any text in the binaries.
for file in "$prefix"/bin/* "$prefix"/lib/keybridge/*; do
  runpath=$(readelf -d "$file" | sed -n 's/.*(\(RUNPATH\|RPATH\)).*\[\(.*\)\]/\2/p')
  case "$file" in
    */bin/*) [ "$runpath" = '$ORIGIN/../lib/keybridge' ] || fail "$file has the run path '$runpath'" ;;
    *) [ -z "$runpath" ] || fail "$file has the run path '$runpath'" ;;
  esac
  if strings -a "$file" | grep -F "$build" >/dev/null; then fail "$file names the build folder $build"; fi
done

bin=$prefix/bin
version=$("$bin/keybridge" --version) || fail "keybridge --version failed"
[[ $version =~ ^keybridge\ [0-9]+\.[0-9]+\.[0-9]+$ ]] || fail "keybridge --version printed '$version'"

mkdir -p "$home"
"$bin/virtual-encoder" init "$home/encoder" >/dev/null
"$bin/virtual-encoder" set "$home/encoder" dispenser on >/dev/null

# The samples are GBK, as the settings files they stand for, with their comments in Chinese.
for sample in Option.ini.sample EncoderHost.ini.sample; do
  iconv -f GBK -t UTF-8 "$prefix/share/keybridge/$sample" | grep -q '^; .*主目录' ||
    fail "$sample is not installed as GBK text with its Chinese comments"
done

# The home as the service steps of the README prepare it: the installed sample Option.ini with the
# encoder's folder, and the database. keybridge --check finds it in order, the encoder library being the
# install's own: with that moved away, the library cannot be loaded.
sed "s|^AppPath=|AppPath=$home/encoder|" "$prefix/share/keybridge/Option.ini.sample" >"$home/Option.ini"
"$bin/keybridge" --home "$home" --create-database >/dev/null || fail "keybridge --create-database failed"
check() {
  status=0
  output=$("$bin/keybridge" --home "$home" --check 2>&1) || status=$?
}
check
[ "$status" -eq 0 ] || fail "keybridge --check exited with $status: $output"
[ "$output" = "主目录: $home
监听地址: 0.0.0.0:8886（--check 不启动监听）
门锁发卡器: 库 libICDLL.so，端口 COM1，已打开
记录库: sqlite3 $home/Client.mdb，已连接" ] || fail "keybridge --check printed: $output"
mv "$prefix/lib/keybridge/libICDLL.so" "$work/libICDLL.so"
check
mv "$work/libICDLL.so" "$prefix/lib/keybridge/libICDLL.so"
[ "$status" -eq 1 ] && [[ $output == *"门锁发卡器: 库 libICDLL.so，端口 COM1，库无法加载: "* ]] ||
  fail "keybridge --check without lib/keybridge/libICDLL.so exited with $status: $output"
# A wrong Library in Option.ini is a problem too.
sed -i "s|^;Library=|Library=$home/vendor/libICDLL.so|" "$home/Option.ini"
check
[ "$status" -eq 1 ] && [[ $output == *"无法加载发卡器库 $home/vendor/libICDLL.so: "* ]] ||
  fail "keybridge --check with a wrong Library exited with $status: $output"
echo "install test: keybridge --check: the encoder library found in lib/keybridge, a wrong Library refused"

# A port that binds now, outside the range the system hands out to outgoing connections (as the C++ tests
# choose theirs); tried again below when another program takes it first.
free_port() {
  python3 - <<'PY'
import random, socket
low, high = map(int, open("/proc/sys/net/ipv4/ip_local_port_range").read().split())
first, last = (10000, low - 1) if low > 11000 else (high + 1, 65535)
for _ in range(1000):
    port = random.randint(first, last)
    with socket.socket() as s:
        try:
            s.bind(("", port))
        except OSError:
            continue
    print(port)
    break
else:
    raise SystemExit("no free port between %d and %d" % (first, last))
PY
}
listening() {
  (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null
}
for attempt in 1 2 3; do
  port=$(free_port)
  printf '[SysOption]\r\nDoorlockPortNo=%s\r\n[DoorlockOption]\r\nPortName=COM1\r\nAppPath=%s\r\n' \
    "$port" "$home/encoder" >"$home/Option.ini"
  "$bin/keybridge" --headless --home "$home" >"$work/stdout.txt" 2>"$work/stderr.txt" &
  server=$!
  for _ in $(seq 600); do
    if listening "$port" || ! kill -0 "$server" 2>/dev/null; then break; fi
    sleep 0.1
  done
  if kill -0 "$server" 2>/dev/null; then break; fi
  wait "$server" || true
  server=""
  echo "install test: keybridge did not start on port $port: $(cat "$work/stderr.txt")" >&2
done
[ -n "$server" ] || fail "keybridge did not start"
listening "$port" || fail "keybridge does not listen on port $port"

client() {
  local answer
  answer=$("$bin/keybridge-client" --port "$port" --timeout 30 "$@") || fail "keybridge-client $1 failed: $answer"
  [[ $answer == *"<ResultCode>200</ResultCode>"* ]] || fail "keybridge-client $1 answered $answer"
  echo "install test: $1: $answer"
}
client issue --building 1 --floor 2 --room 15 --checkin "2024-03-15 14:20" --checkout "2024-03-17 12:30" \
  --guest "张三" --register-id R1001
client read
client erase

kill -TERM "$server"
for _ in $(seq 300); do
  kill -0 "$server" 2>/dev/null || break
  sleep 0.1
done
kill -0 "$server" 2>/dev/null && fail "keybridge still runs 30 s after SIGTERM"
status=0
wait "$server" || status=$?
server=""
[ "$status" -eq 0 ] || fail "keybridge ended with code $status after SIGTERM: $(cat "$work/stderr.txt")"

# The encoder host as the README's steps prepare its home: the installed sample EncoderHost.ini and a key
# of its own. Its --check finds the install's encoder library; then it serves, and keybridge --check of a
# home that names it and holds a copy of the key opens the encoder through it.
host_version=$("$bin/encoder-host" --version) || fail "encoder-host --version failed"
[ "$host_version" = "encoder-host ${version#keybridge }" ] || fail "encoder-host --version printed '$host_version'"
host_home=$work/encoder-host
mkdir -p "$host_home"
cp "$prefix/share/keybridge/EncoderHost.ini.sample" "$host_home/EncoderHost.ini"
"$bin/encoder-host" --new-key "$host_home/link.key" >/dev/null || fail "encoder-host --new-key failed"
[ "$(stat -c %a "$host_home/link.key")" = 600 ] || fail "the new key file has the mode $(stat -c %a "$host_home/link.key")"
"$bin/encoder-host" --new-key "$host_home/link.key" >/dev/null 2>&1 && fail "encoder-host --new-key replaced a key file"
for _ in 1 2 3; do
  host_port=$(free_port)
  status=0
  output=$("$bin/encoder-host" --home "$host_home" --port "$host_port" --check 2>&1) || status=$?
  [[ $output == *"无法在端口 $host_port 上监听"* ]] || break
done
[ "$status" -eq 0 ] && [ "$output" = "发卡器主机目录: $host_home
发卡器库: libICDLL.so，已加载
密钥文件: $host_home/link.key，已读取
监听端口: $host_port" ] || fail "encoder-host --check exited with $status: $output"
mv "$prefix/lib/keybridge/libICDLL.so" "$work/libICDLL.so"
status=0
output=$("$bin/encoder-host" --home "$host_home" --port "$host_port" --check 2>&1) || status=$?
mv "$work/libICDLL.so" "$prefix/lib/keybridge/libICDLL.so"
[ "$status" -eq 1 ] && [[ $output == *"发卡器库: 无法加载发卡器库 "* ]] ||
  fail "encoder-host --check without lib/keybridge/libICDLL.so exited with $status: $output"

"$bin/encoder-host" --home "$host_home" --port "$host_port" >"$work/host-stdout.txt" 2>&1 &
server=$!
for _ in $(seq 600); do
  if listening "$host_port" || ! kill -0 "$server" 2>/dev/null; then break; fi
  sleep 0.1
done
listening "$host_port" || fail "encoder-host does not listen on port $host_port: $(cat "$work/host-stdout.txt")"
install -m 0600 "$host_home/link.key" "$home/link.key"
printf 'EncoderHost=127.0.0.1:%s\r\nEncoderKeyFile=link.key\r\n' "$host_port" >>"$home/Option.ini"
check
[ "$status" -eq 0 ] && [[ $output == *"门锁发卡器: 主机 127.0.0.1:$host_port，端口 COM1，主机已应答，发卡器已打开"* ]] ||
  fail "keybridge --check through the installed encoder host exited with $status: $output"
kill -TERM "$server"
status=0
wait "$server" || status=$?
server=""
[ "$status" -eq 0 ] || fail "encoder-host ended with code $status after SIGTERM: $(cat "$work/host-stdout.txt")"
echo "install test: encoder-host: a new key, --check, keybridge --check through it, clean stop"
echo "install test: installed programs passed ($version, port $port, clean stop)"
