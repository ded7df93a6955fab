#!/bin/bash
# Makes a throw-away test PKI with the openssl command: P-256 keys, a test CA, a server
# certificate for "localhost" and 127.0.0.1, client certificates, a server certificate
# for another name, and a second "other" CA with a server certificate of its own.
# Keys are mode 0644 and the folder 0755 because mosquitto, started as root, drops to its
# own user before it reads them. Never use these files for anything but tests.
#   make_test_pki.sh DIR [CLIENT_CN...]   (default clients: camera subscriber)
set -euo pipefail

out=${1:?usage: make_test_pki.sh DIR [CLIENT_CN...]}
shift
clients=("$@")
[ ${#clients[@]} -gt 0 ] || clients=(camera subscriber)
mkdir -p "$out"
chmod 0755 "$out"
cd "$out"
days=30

key() { openssl ecparam -name prime256v1 -genkey -noout -out "$1.key"; chmod 0644 "$1.key"; }

ca() {  # ca NAME SUBJECT
  key "$1"
  openssl req -new -x509 -sha256 -days "$days" -key "$1.key" -out "$1.crt" -subj "$2" \
    -addext "basicConstraints=critical,CA:true" -addext "keyUsage=critical,keyCertSign,cRLSign" \
    -addext "subjectKeyIdentifier=hash"
}

leaf() {  # leaf NAME CA SUBJECT EXTENSIONS
  key "$1"
  openssl req -new -sha256 -key "$1.key" -out "$1.csr" -subj "$3"
  printf '%s\n' "$4" > "$1.ext"
  openssl x509 -req -sha256 -days "$days" -in "$1.csr" -CA "$2.crt" -CAkey "$2.key" \
    -set_serial "0x$(openssl rand -hex 8)" -extfile "$1.ext" -out "$1.crt" 2>/dev/null
  rm -f "$1.csr" "$1.ext"
}

server_ext() {
  printf 'basicConstraints=CA:false\nkeyUsage=critical,digitalSignature\nextendedKeyUsage=serverAuth\nsubjectAltName=%s' "$1"
}
client_ext='basicConstraints=CA:false
keyUsage=critical,digitalSignature
extendedKeyUsage=clientAuth'

ca ca "/CN=Trailcam Test CA"
leaf server ca "/CN=localhost" "$(server_ext 'DNS:localhost,IP:127.0.0.1')"
leaf wrongname-server ca "/CN=wrong.example" "$(server_ext 'DNS:wrong.example')"
for c in "${clients[@]}"; do
  leaf "$c" ca "/CN=$c" "$client_ext"
done
ca other-ca "/CN=Other Test CA"
leaf other-server other-ca "/CN=localhost" "$(server_ext 'DNS:localhost,IP:127.0.0.1')"
leaf other-client other-ca "/CN=other-client" "$client_ext"
chmod 0644 ./*.crt ./*.key
echo "test PKI in $out"
