#!/bin/sh
# Makes a throw-away certificate authority and a loopback server certificate it signs, plus a
# second authority that nobody trusts, for the HTTPS tests.
set -eu
out=${1:?usage: make_test_certs.sh OUTPUT_DIR}
mkdir -p "$out"
cd "$out"
[ -f server.pem ] && [ -f other-ca.pem ] && exit 0

new_ca() { # name, subject
    openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes \
        -keyout "$1.key" -out "$1.pem" -days 3650 -subj "$2" \
        -addext "basicConstraints=critical,CA:TRUE" \
        -addext "keyUsage=critical,keyCertSign,cRLSign" 2>/dev/null
}
new_ca ca "/CN=Novela Reader Test CA"
new_ca other-ca "/CN=Untrusted Test CA"

openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes \
    -keyout server.key -out server.csr -subj "/CN=localhost" 2>/dev/null
printf '%s\n' "subjectAltName=DNS:localhost,IP:127.0.0.1" "basicConstraints=CA:FALSE" \
    "keyUsage=critical,digitalSignature" "extendedKeyUsage=serverAuth" > server.ext
openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial \
    -out server.pem -days 3650 -extfile server.ext 2>/dev/null
rm -f server.csr server.ext ca.srl
