// The reference for the side-by-side benchmark: the scenario bot's "HANGUP" turn written on Go's
// net/http, answering POST /platform/api/call/process with the same bytes as the daemon. It decodes
// the whole request and its "data" the way the daemon does, and answers only "HANGUP" (any other
// request gets 200 with an empty body).
//
//	gobot [-port N] [-log FILE]    prints "listening on 127.0.0.1:<port>" once it accepts connections
//
// With -log, every request writes the three lines the daemon's scenario bot writes at INFO (the
// request, the answer, the caller) to FILE with Go's log package, as a Go service would.
package main

import (
	"encoding/json"
	"flag"
	"fmt"
	"io"
	"log"
	"net"
	"net/http"
	"os"
	"strings"
)

// The request log, when -log names a file (nil: no logging).
var logger *log.Logger

type request struct {
	Token          string          `json:"token"`
	OprMngCode     string          `json:"oprMngCode"`
	Method         string          `json:"method"`
	TalkText       string          `json:"talkText"`
	CallId         string          `json:"callId"`
	TrunkGroup     string          `json:"trunkGroup"`
	TelNo          string          `json:"telNo"`
	Dnis           string          `json:"dnis"`
	MentType       string          `json:"mentType"`
	RecordFilePath string          `json:"recordFilePath"`
	ServerID       string          `json:"serverId"`
	ServerIP       string          `json:"serverIp"`
	Data           json.RawMessage `json:"data"`
}

type transLateInfo struct {
	Use   bool   `json:"use"`
	Token string `json:"token"`
	Text  string `json:"text"`
	Lang  string `json:"lang"`
}

type resData struct {
	BargeIn      string          `json:"bargeIn"`
	RecodingFile string          `json:"recodingFile"`
	SttMaxTime   int             `json:"sttMaxTime"`
	MaxDigit     int             `json:"maxDigit"`
	MinDigit     int             `json:"minDigit"`
	DigitTerm    int             `json:"digitTerm"`
	TelNo        string          `json:"telNo"`
	VoiceName    string          `json:"voiceName"`
	Speed        string          `json:"speed"`
	Volume       string          `json:"volume"`
	Pitch        string          `json:"pitch"`
	EndCharacter []string        `json:"endCharacter"`
	MaxWaitTime  int             `json:"maxNoInputTime"`
	UUI          json.RawMessage `json:"uui"`
}

type response struct {
	ResultCode       int     `json:"resultCode"`
	Token            string  `json:"token"`
	Action           string  `json:"action"`
	AnounceMents     string  `json:"announceMents"`
	AnnounceFilePath string  `json:"announceFilePath"`
	Data             resData `json:"DATA"`
}

var fixedUUI = json.RawMessage(`{"test1":"testdata1231","test2":123,"test3":0.1}`)

func process(w http.ResponseWriter, r *http.Request) {
	body, _ := io.ReadAll(r.Body)
	var req request
	_ = json.Unmarshal(body, &req)
	var info transLateInfo
	if req.Data == nil || json.Unmarshal(req.Data, &info) != nil {
		return
	}
	var res response
	if req.Method == "HANGUP" {
		res.ResultCode = 200
		res.Token = req.Token
		res.Data.SttMaxTime = 10
	}
	res.Data.UUI = fixedUUI
	res.Data.TelNo = req.TelNo
	out, _ := json.Marshal(res)
	if logger != nil {
		logger.Printf("[INFO][-1]> >>>>>> DATA INFO - method [%s], agent [%v], token [%s] talk[%s]",
			req.Method, strings.Split(req.CallId, "@"), req.Token, req.TalkText)
		logger.Printf("[INFO][-1]> Send Message\n %s", out)
		logger.Printf("[INFO][-1]> Send From %s", req.TelNo)
	}
	w.WriteHeader(http.StatusOK)
	w.Write(append(out, '\n'))
}

func main() {
	port := flag.Int("port", 0, "port to listen on (0: any free port)")
	logFile := flag.String("log", "", "append the request log to this file")
	flag.Parse()
	if *logFile != "" {
		f, err := os.OpenFile(*logFile, os.O_WRONLY|os.O_CREATE|os.O_APPEND, 0o644)
		if err != nil {
			fmt.Fprintln(os.Stderr, "gobot:", err)
			os.Exit(1)
		}
		logger = log.New(f, "", log.Ldate|log.Ltime|log.Lmicroseconds|log.Lshortfile)
	}
	ln, err := net.Listen("tcp", fmt.Sprintf("127.0.0.1:%d", *port))
	if err != nil {
		fmt.Fprintln(os.Stderr, "gobot:", err)
		os.Exit(1)
	}
	fmt.Printf("listening on %s\n", ln.Addr())
	mux := http.NewServeMux()
	mux.HandleFunc("/platform/api/call/process", process)
	fmt.Fprintln(os.Stderr, http.Serve(ln, mux))
	os.Exit(1)
}
