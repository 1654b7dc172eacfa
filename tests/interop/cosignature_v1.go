// Timestamped witness cosignatures (cosignature/v1, signature type 0x04), written for these tests
// from the tlog-cosignature document alone: golang.org/x/mod/sumdb/note signs and verifies only
// plain Ed25519 note signatures (type 0x01), so these are note.Verifier and note.Signer
// implementations that note.Open and note.Sign drive like any other.
//
//	a cosignature is   base64(key hash (4 bytes) || timestamp (8 bytes, big-endian) || Ed25519 signature)
//	over the message   "cosignature/v1\ntime <timestamp>\n" || note text
//	key hash           SHA-256(name || "\n" || 0x04 || 32-byte public key)[:4]
//	verifier key       name+<hash, 8 hex digits>+base64(0x04 || public key)
//	signer key         PRIVATE+KEY+name+<hash>+base64(0x04 || seed)   (the signed-note form, type 0x04)
package main

import (
	"crypto/ed25519"
	"crypto/rand"
	"crypto/sha256"
	"encoding/base64"
	"encoding/binary"
	"fmt"
	"math"
	"os"
	"strconv"
	"strings"

	"golang.org/x/mod/sumdb/note"
)

const algCosignatureV1 = 0x04

func cosignatureKeyHash(name string, pub []byte) uint32 {
	h := sha256.New()
	h.Write([]byte(name))
	h.Write([]byte{'\n', algCosignatureV1})
	h.Write(pub)
	return binary.BigEndian.Uint32(h.Sum(nil)[:4])
}

func cosignedMessage(timestamp uint64, text []byte) []byte {
	return append([]byte(fmt.Sprintf("cosignature/v1\ntime %d\n", timestamp)), text...)
}

type cosignatureVerifier struct {
	name string
	hash uint32
	pub  ed25519.PublicKey
}

func (v *cosignatureVerifier) Name() string    { return v.name }
func (v *cosignatureVerifier) KeyHash() uint32 { return v.hash }
func (v *cosignatureVerifier) Verify(msg, sig []byte) bool {
	if len(sig) != 8+ed25519.SignatureSize {
		return false
	}
	t := binary.BigEndian.Uint64(sig[:8])
	if t > math.MaxInt64 {
		return false
	}
	return ed25519.Verify(v.pub, cosignedMessage(t, msg), sig[8:])
}

// splitKey splits NAME+HASH+BASE64 into its parts, checking the hash's form.
func splitKey(key string) (name string, hash uint32, raw []byte, err error) {
	parts := strings.SplitN(key, "+", 3)
	if len(parts) != 3 || parts[0] == "" || len(parts[1]) != 8 {
		return "", 0, nil, fmt.Errorf("malformed key")
	}
	h, err := strconv.ParseUint(parts[1], 16, 32)
	if err != nil {
		return "", 0, nil, fmt.Errorf("malformed key hash")
	}
	raw, err = base64.StdEncoding.Strict().DecodeString(parts[2])
	if err != nil || len(raw) != 33 || raw[0] != algCosignatureV1 {
		return "", 0, nil, fmt.Errorf("not a cosignature/v1 key")
	}
	return parts[0], uint32(h), raw[1:], nil
}

func newCosignatureVerifier(vkey string) (note.Verifier, error) {
	name, hash, pub, err := splitKey(vkey)
	if err != nil {
		return nil, err
	}
	if cosignatureKeyHash(name, pub) != hash {
		return nil, fmt.Errorf("wrong key hash")
	}
	return &cosignatureVerifier{name, hash, ed25519.PublicKey(pub)}, nil
}

type cosignatureSigner struct {
	name      string
	hash      uint32
	priv      ed25519.PrivateKey
	timestamp uint64
}

func (s *cosignatureSigner) Name() string    { return s.name }
func (s *cosignatureSigner) KeyHash() uint32 { return s.hash }
func (s *cosignatureSigner) Sign(msg []byte) ([]byte, error) {
	out := make([]byte, 8, 8+ed25519.SignatureSize)
	binary.BigEndian.PutUint64(out, s.timestamp)
	return append(out, ed25519.Sign(s.priv, cosignedMessage(s.timestamp, msg))...), nil
}

func readCosignatureSigner(path string, timestamp uint64) (note.Signer, error) {
	data, err := os.ReadFile(path)
	if err != nil {
		return nil, usagef("%v", err)
	}
	name, hash, seed, err := splitKey(strings.TrimPrefix(strings.TrimSpace(string(data)), "PRIVATE+KEY+"))
	if err != nil {
		return nil, usagef("signer key %s: %v", path, err)
	}
	priv := ed25519.NewKeyFromSeed(seed)
	if cosignatureKeyHash(name, priv.Public().(ed25519.PublicKey)) != hash {
		return nil, usagef("signer key %s: wrong key hash", path)
	}
	return &cosignatureSigner{name, hash, priv, timestamp}, nil
}

// genkey-witness NAME: a new cosignature/v1 key: the signer key line, then the verifier key line.
func genkeyWitness(args []string) error {
	if len(args) != 1 {
		return usagef("usage: genkey-witness NAME")
	}
	pub, priv, err := ed25519.GenerateKey(rand.Reader)
	if err != nil {
		return err
	}
	name := args[0]
	hash := cosignatureKeyHash(name, pub)
	fmt.Printf("PRIVATE+KEY+%s+%08x+%s\n", name, hash,
		base64.StdEncoding.EncodeToString(append([]byte{algCosignatureV1}, priv.Seed()...)))
	fmt.Printf("%s+%08x+%s\n", name, hash, base64.StdEncoding.EncodeToString(append([]byte{algCosignatureV1}, pub...)))
	return nil
}

// cosign-v1 SKEY_FILE TIME VKEY...: opens the note on stdin with the verifier keys and adds a
// cosignature at TIME by the cosignature key in SKEY_FILE.
func cosignV1(args []string) error {
	if len(args) < 3 {
		return usagef("usage: cosign-v1 SKEY_FILE TIME VKEY...")
	}
	timestamp, err := strconv.ParseUint(args[1], 10, 64)
	if err != nil {
		return usagef("time %q: %v", args[1], err)
	}
	s, err := readCosignatureSigner(args[0], timestamp)
	if err != nil {
		return err
	}
	known, err := verifiers(args[2:])
	if err != nil {
		return err
	}
	msg, err := stdin()
	if err != nil {
		return err
	}
	n, err := note.Open(msg, known)
	if err != nil {
		return err
	}
	out, err := note.Sign(n, s)
	if err != nil {
		return err
	}
	_, err = os.Stdout.Write(out)
	return err
}
