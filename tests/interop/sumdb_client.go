// sumdb_client is an independent signed-note and transparency-log client for the interoperability
// tests: every key, signature, tree hash and proof it prints comes from Go's
// golang.org/x/mod/sumdb/note and golang.org/x/mod/sumdb/tlog, never from quillmar.
//
// Build offline in GOPATH mode:
//
//	GO111MODULE=off GOPATH=/usr/share/gocode go build -o sumdb_client sumdb_client.go cosignature_v1.go
//
// Subcommands (ids are 64-character hex record ids, one a line on stdin; hashes are base64):
//
//	genkey NAME                  a new Ed25519 key: the signer key line, then the verifier key line
//	genkey-witness NAME          a new cosignature/v1 key (type 0x04), the same two lines
//	cosign-v1 SKEY_FILE TIME VKEY...
//	                             as cosign, with a cosignature/v1 key and that timestamp
//	                             (cosignature_v1.go); every VKEY may be a cosignature/v1 key
//	sign SKEY_FILE...            signs the note text on stdin (it must end in a newline)
//	cosign SKEY_FILE VKEY...     opens the signed note on stdin with the verifier keys, then adds
//	                             the signature of SKEY_FILE and prints the note
//	open VKEY...                 opens the signed note on stdin; prints JSON with its text and the
//	                             verified and unverified signatures; exits 1 when it does not open
//	checkpoint VKEY ORIGIN       opens the signed note on stdin with VKEY and reads its text as a
//	                             checkpoint of ORIGIN, the rest parsed by tlog.ParseTree; prints
//	                             JSON {"size","root"}; exits 1 when it does not open or parse
//	root [N]                     the RFC 6962 root of the first N ids (default all of them)
//	prove-record INDEX SIZE      inclusion proof as JSON {"index","size","leaf","hashes"}
//	prove-tree FROM TO           consistency proof as JSON {"from","to","hashes"}
//	check-record ROOT            checks the inclusion proof JSON on stdin against ROOT (exit 1: refused)
//	check-tree OLD_ROOT NEW_ROOT checks the consistency proof JSON on stdin (exit 1: refused)
//
// Exit status: 0 success, 1 refused or failed, 2 usage or unreadable input.
package main

import (
	"bufio"
	"bytes"
	"crypto/rand"
	"encoding/hex"
	"encoding/json"
	"errors"
	"fmt"
	"io"
	"os"
	"strconv"
	"strings"

	"golang.org/x/mod/sumdb/note"
	"golang.org/x/mod/sumdb/tlog"
)

type usageError struct{ msg string }

func (e *usageError) Error() string { return e.msg }

func usagef(format string, args ...interface{}) error {
	return &usageError{fmt.Sprintf(format, args...)}
}

func main() {
	if len(os.Args) < 2 {
		fail(usagef("usage: sumdb_client SUBCOMMAND ARGS... (see the source for the list)"))
	}
	cmd, args := os.Args[1], os.Args[2:]
	var err error
	switch cmd {
	case "genkey":
		err = genkey(args)
	case "genkey-witness":
		err = genkeyWitness(args)
	case "cosign-v1":
		err = cosignV1(args)
	case "sign":
		err = sign(args)
	case "cosign":
		err = cosign(args)
	case "open":
		err = open(args)
	case "checkpoint":
		err = checkpoint(args)
	case "root":
		err = root(args)
	case "prove-record":
		err = proveRecord(args)
	case "prove-tree":
		err = proveTree(args)
	case "check-record":
		err = checkRecord(args)
	case "check-tree":
		err = checkTree(args)
	default:
		err = usagef("unknown subcommand %q", cmd)
	}
	if err != nil {
		fail(err)
	}
}

func fail(err error) {
	fmt.Fprintln(os.Stderr, "sumdb_client:", err)
	var u *usageError
	if errors.As(err, &u) {
		os.Exit(2)
	}
	os.Exit(1)
}

func genkey(args []string) error {
	if len(args) != 1 {
		return usagef("usage: genkey NAME")
	}
	skey, vkey, err := note.GenerateKey(rand.Reader, args[0])
	if err != nil {
		return usagef("generating a key: %v", err)
	}
	fmt.Println(skey)
	fmt.Println(vkey)
	return nil
}

func readSigner(path string) (note.Signer, error) {
	data, err := os.ReadFile(path)
	if err != nil {
		return nil, usagef("%v", err)
	}
	s, err := note.NewSigner(strings.TrimSpace(string(data)))
	if err != nil {
		return nil, usagef("signer key %s: %v", path, err)
	}
	return s, nil
}

func verifiers(vkeys []string) (note.Verifiers, error) {
	var list []note.Verifier
	for _, k := range vkeys {
		v, err := note.NewVerifier(strings.TrimSpace(k))
		if err != nil {
			// Not a key x/mod knows: a cosignature/v1 key (cosignature_v1.go), or nothing.
			var cerr error
			if v, cerr = newCosignatureVerifier(strings.TrimSpace(k)); cerr != nil {
				return nil, usagef("verifier key %q: %v; as a cosignature/v1 key: %v", k, err, cerr)
			}
		}
		list = append(list, v)
	}
	return note.VerifierList(list...), nil
}

func stdin() ([]byte, error) {
	data, err := io.ReadAll(os.Stdin)
	if err != nil {
		return nil, usagef("reading stdin: %v", err)
	}
	return data, nil
}

func sign(args []string) error {
	if len(args) == 0 {
		return usagef("usage: sign SKEY_FILE...")
	}
	var signers []note.Signer
	for _, path := range args {
		s, err := readSigner(path)
		if err != nil {
			return err
		}
		signers = append(signers, s)
	}
	text, err := stdin()
	if err != nil {
		return err
	}
	msg, err := note.Sign(&note.Note{Text: string(text)}, signers...)
	if err != nil {
		return err
	}
	_, err = os.Stdout.Write(msg)
	return err
}

func cosign(args []string) error {
	if len(args) < 2 {
		return usagef("usage: cosign SKEY_FILE VKEY...")
	}
	s, err := readSigner(args[0])
	if err != nil {
		return err
	}
	known, err := verifiers(args[1:])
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

type sigJSON struct {
	Name string `json:"name"`
	Hash string `json:"hash"`
}

func sigList(sigs []note.Signature) []sigJSON {
	out := []sigJSON{}
	for _, s := range sigs {
		out = append(out, sigJSON{s.Name, fmt.Sprintf("%08x", s.Hash)})
	}
	return out
}

func open(args []string) error {
	known, err := verifiers(args)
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
	return printJSON(struct {
		Text       string    `json:"text"`
		Verified   []sigJSON `json:"verified"`
		Unverified []sigJSON `json:"unverified"`
	}{n.Text, sigList(n.Sigs), sigList(n.UnverifiedSigs)})
}

func checkpoint(args []string) error {
	if len(args) != 2 {
		return usagef("usage: checkpoint VKEY ORIGIN")
	}
	known, err := verifiers(args[:1])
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
	origin, rest := chopLine(n.Text)
	if origin != args[1] {
		return fmt.Errorf("origin %q, not %q", origin, args[1])
	}
	// tlog's own tree notes differ from a checkpoint only in their first line.
	t, err := tlog.ParseTree([]byte("go.sum database tree\n" + rest))
	if err != nil {
		return err
	}
	return printJSON(struct {
		Size int64     `json:"size"`
		Root tlog.Hash `json:"root"`
	}{t.N, t.Hash})
}

func chopLine(s string) (line, rest string) {
	if i := strings.IndexByte(s, '\n'); i >= 0 {
		return s[:i], s[i+1:]
	}
	return s, ""
}

// tree holds the stored hashes of a log, written record by record through tlog.StoredHashes, as
// a tlog server stores them; tlog reads them back through a HashReaderFunc.
type tree struct {
	ids    [][]byte
	stored []tlog.Hash
}

func (t *tree) reader() tlog.HashReader {
	return tlog.HashReaderFunc(func(indexes []int64) ([]tlog.Hash, error) {
		out := make([]tlog.Hash, len(indexes))
		for i, x := range indexes {
			if x < 0 || x >= int64(len(t.stored)) {
				return nil, fmt.Errorf("stored hash %d not written", x)
			}
			out[i] = t.stored[x]
		}
		return out, nil
	})
}

func readTree() (*tree, error) {
	t := &tree{}
	sc := bufio.NewScanner(os.Stdin)
	sc.Buffer(make([]byte, 1<<16), 1<<20)
	for sc.Scan() {
		line := strings.TrimSpace(sc.Text())
		if line == "" {
			continue
		}
		id, err := hex.DecodeString(line)
		if err != nil || len(id) != 32 {
			return nil, usagef("record %d: %q is not a 64-character hex id", len(t.ids), line)
		}
		n := int64(len(t.ids))
		if tlog.StoredHashIndex(0, n) != int64(len(t.stored)) {
			return nil, fmt.Errorf("record %d: stored hashes out of step", n)
		}
		hashes, err := tlog.StoredHashes(n, id, t.reader())
		if err != nil {
			return nil, err
		}
		t.ids = append(t.ids, id)
		t.stored = append(t.stored, hashes...)
	}
	if err := sc.Err(); err != nil {
		return nil, usagef("reading stdin: %v", err)
	}
	if tlog.StoredHashCount(int64(len(t.ids))) != int64(len(t.stored)) {
		return nil, fmt.Errorf("%d stored hashes for %d records", len(t.stored), len(t.ids))
	}
	return t, nil
}

func size(s string, name string) (int64, error) {
	n, err := strconv.ParseInt(s, 10, 64)
	if err != nil || n < 0 {
		return 0, usagef("%s %q is not a non-negative integer", name, s)
	}
	return n, nil
}

func root(args []string) error {
	if len(args) > 1 {
		return usagef("usage: root [N]")
	}
	t, err := readTree()
	if err != nil {
		return err
	}
	n := int64(len(t.ids))
	if len(args) == 1 {
		if n, err = size(args[0], "N"); err != nil {
			return err
		}
		if n > int64(len(t.ids)) {
			return usagef("N %d beyond the %d ids given", n, len(t.ids))
		}
	}
	h, err := tlog.TreeHash(n, t.reader())
	if err != nil {
		return err
	}
	fmt.Println(h.String())
	return nil
}

type recordProofJSON struct {
	Index  int64       `json:"index"`
	Size   int64       `json:"size"`
	Leaf   string      `json:"leaf"`
	Hashes []tlog.Hash `json:"hashes"`
}

type treeProofJSON struct {
	From   int64       `json:"from"`
	To     int64       `json:"to"`
	Hashes []tlog.Hash `json:"hashes"`
}

func printJSON(v interface{}) error {
	out, err := json.Marshal(v)
	if err != nil {
		return err
	}
	fmt.Println(string(out))
	return nil
}

func twoSizes(args []string, usage, a, b string) (int64, int64, error) {
	if len(args) != 2 {
		return 0, 0, usagef("usage: %s", usage)
	}
	x, err := size(args[0], a)
	if err != nil {
		return 0, 0, err
	}
	y, err := size(args[1], b)
	return x, y, err
}

func proveRecord(args []string) error {
	index, n, err := twoSizes(args, "prove-record INDEX SIZE", "INDEX", "SIZE")
	if err != nil {
		return err
	}
	t, err := readTree()
	if err != nil {
		return err
	}
	if n > int64(len(t.ids)) {
		return usagef("SIZE %d beyond the %d ids given", n, len(t.ids))
	}
	p, err := tlog.ProveRecord(n, index, t.reader())
	if err != nil {
		return err
	}
	return printJSON(recordProofJSON{index, n, hex.EncodeToString(t.ids[index]), append([]tlog.Hash{}, p...)})
}

func proveTree(args []string) error {
	from, to, err := twoSizes(args, "prove-tree FROM TO", "FROM", "TO")
	if err != nil {
		return err
	}
	t, err := readTree()
	if err != nil {
		return err
	}
	if to > int64(len(t.ids)) {
		return usagef("TO %d beyond the %d ids given", to, len(t.ids))
	}
	p, err := tlog.ProveTree(to, from, t.reader())
	if err != nil {
		return err
	}
	return printJSON(treeProofJSON{from, to, append([]tlog.Hash{}, p...)})
}

// decodeStrict reads exactly one JSON object with only the known fields.
func decodeStrict(v interface{}) error {
	data, err := stdin()
	if err != nil {
		return err
	}
	dec := json.NewDecoder(bytes.NewReader(data))
	dec.DisallowUnknownFields()
	if err := dec.Decode(v); err != nil {
		return usagef("proof: %v", err)
	}
	if dec.More() {
		return usagef("proof: content after the object")
	}
	return nil
}

func parseRoot(s string) (tlog.Hash, error) {
	h, err := tlog.ParseHash(s)
	if err != nil {
		return h, usagef("root %q: %v", s, err)
	}
	return h, nil
}

func checkRecord(args []string) error {
	if len(args) != 1 {
		return usagef("usage: check-record ROOT")
	}
	th, err := parseRoot(args[0])
	if err != nil {
		return err
	}
	var p recordProofJSON
	if err := decodeStrict(&p); err != nil {
		return err
	}
	leaf, err := hex.DecodeString(p.Leaf)
	if err != nil || len(leaf) != 32 {
		return usagef("proof: leaf %q is not a 64-character hex id", p.Leaf)
	}
	if err := tlog.CheckRecord(p.Hashes, p.Size, th, p.Index, tlog.RecordHash(leaf)); err != nil {
		return err
	}
	fmt.Println("ok")
	return nil
}

func checkTree(args []string) error {
	if len(args) != 2 {
		return usagef("usage: check-tree OLD_ROOT NEW_ROOT")
	}
	old, err := parseRoot(args[0])
	if err != nil {
		return err
	}
	th, err := parseRoot(args[1])
	if err != nil {
		return err
	}
	var p treeProofJSON
	if err := decodeStrict(&p); err != nil {
		return err
	}
	if err := tlog.CheckTree(p.Hashes, p.To, th, p.From, old); err != nil {
		return err
	}
	fmt.Println("ok")
	return nil
}
