#!/bin/sh
# Makes a throw-away certificate authority and a loopback server certificate it signs, plus a
# second authority that nobody trusts, for the HTTPS tests; and the bad server certificates a
# client must refuse: expired, for another host, self-signed, and signed by the untrusted authority;
# and an RSA one for servers of old protocol versions.
set -eu
out=${1:?usage: make_test_certs.sh OUTPUT_DIR}
mkdir -p "$out"
cd "$out"
[ -f server.pem ] && [ -f other-ca.pem ] && [ -f expired.pem ] && exit 0

new_ca() { # name, subject
    openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes \
        -keyout "$1.key" -out "$1.pem" -days 3650 -subj "$2" \
        -addext "basicConstraints=critical,CA:TRUE" \
        -addext "keyUsage=critical,keyCertSign,cRLSign" 2>/dev/null
}
new_ca ca "/CN=Novela Reader Test CA"
new_ca other-ca "/CN=Untrusted Test CA"

new_request() { # name, host
    openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes \
        -keyout "$1.key" -out "$1.csr" -subj "/CN=$2" 2>/dev/null
}
server_ext() { # subjectAltName value
    printf '%s\n' "subjectAltName=$1" "basicConstraints=CA:FALSE" \
        "keyUsage=critical,digitalSignature" "extendedKeyUsage=serverAuth" > server.ext
}
loopback="DNS:localhost,IP:127.0.0.1"

new_request server localhost
server_ext "$loopback"
openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial \
    -out server.pem -days 3650 -extfile server.ext 2>/dev/null

new_request other-host other.example
server_ext "DNS:other.example"
openssl x509 -req -in other-host.csr -CA ca.pem -CAkey ca.key -CAcreateserial \
    -out other-host.pem -days 3650 -extfile server.ext 2>/dev/null

new_request untrusted localhost
server_ext "$loopback"
openssl x509 -req -in untrusted.csr -CA other-ca.pem -CAkey other-ca.key -CAcreateserial \
    -out untrusted.pem -days 3650 -extfile server.ext 2>/dev/null

openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes \
    -keyout self-signed.key -out self-signed.pem -days 3650 -subj "/CN=localhost" \
    -addext "subjectAltName=$loopback" 2>/dev/null

# Old protocol versions with RSA key transport need no signature that today's OpenSSL refuses, so
# only a protocol floor keeps a client off them.
openssl req -newkey rsa:2048 -nodes -keyout rsa-server.key -out rsa-server.csr \
    -subj "/CN=localhost" 2>/dev/null
openssl x509 -req -in rsa-server.csr -CA ca.pem -CAkey ca.key -CAcreateserial \
    -out rsa-server.pem -days 3650 -extfile server.ext 2>/dev/null

# "x509 -req" cannot backdate a certificate; "ca" takes explicit dates.
new_request expired localhost
server_ext "$loopback"
: > ca-index.txt
printf '%s\n' "[ca]" "default_ca=test_ca" "[test_ca]" "database=ca-index.txt" \
    "new_certs_dir=." "serial=ca-serial" "default_md=sha256" "policy=any_name" \
    "unique_subject=no" "[any_name]" "commonName=supplied" > ca.cnf
echo 01 > ca-serial
openssl ca -batch -notext -config ca.cnf -cert ca.pem -keyfile ca.key -in expired.csr \
    -out expired.pem -startdate 20200101000000Z -enddate 20200201000000Z \
    -extfile server.ext 2>/dev/null

rm -f ./*.csr server.ext ./*.srl ca.cnf ca-index.txt* ca-serial* 01.pem
