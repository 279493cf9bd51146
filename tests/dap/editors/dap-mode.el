;; -*- lexical-binding: t -*-
;; Drives tavrin --dap with Emacs's dap-mode (Debian's elpa-dap-mode) in a
;; headless Emacs: a breakpoint, the stop, the stack, an evaluation,
;; completions, continue to the end. Exits 0 when the session ended.
;;
;;   HOME=$(mktemp -d) TAVRIN=build/bin/tavrin \
;;   DAP_APP=build/dap/DapApp/out/DapApp.dll DAP_SRC=build/dap/DapApp/Program.cs \
;;   DAP_LINE=$(grep -n '// @after' build/dap/DapApp/Program.cs | cut -d: -f1) \
;;   emacs --batch -Q -l tests/dap/editors/dap-mode.el
(require (quote package))
(add-to-list (quote package-directory-list) "/usr/share/emacs/site-lisp/elpa")
(package-initialize)
(require 'dap-mode)
(setq dap-auto-configure-features nil dap-print-io nil dap-exception-breakpoints nil)
(defvar tavrin (getenv "TAVRIN"))
(defvar app (getenv "DAP_APP"))
(defvar src (getenv "DAP_SRC"))
(defvar bp-line (string-to-number (getenv "DAP_LINE")))
(dap-register-debug-provider
 "tavrin" (lambda (conf) (plist-put conf :dap-server-path (list tavrin "--dap")) conf))
(defvar result nil)
(defun say (fmt &rest args) (princ (concat (apply #'format fmt args) "\n")))
(add-hook 'dap-stopped-hook
          (lambda (session)
            (let* ((thread (dap--debug-session-thread-id session)))
              (dap--send-message
               (dap--make-request "stackTrace" (list :threadId thread))
               (dap--resp-handler
                (lambda (resp)
                  (let* ((frames (gethash "stackFrames" (gethash "body" resp)))
                         (top (car frames)))
                    (say "stopped in %s at line %s" (gethash "name" top) (gethash "line" top))
                    (dap--send-message
                     (dap--make-request "evaluate" (list :expression "counter + 1" :frameId (gethash "id" top) :context "repl"))
                     (dap--resp-handler
                      (lambda (r)
                        (say "counter + 1 = %s" (gethash "result" (gethash "body" r)))
                        (dap--send-message
                         (dap--make-request "completions" (list :text "point." :column 7 :frameId (gethash "id" top)))
                         (dap--resp-handler
                          (lambda (c)
                            (say "completions after point.: %s"
                                 (mapconcat (lambda (x) (gethash "label" x)) (gethash "targets" (gethash "body" c)) " "))
                            (dap-breakpoint-delete-all)
                            (dap-continue session thread)))
                         session)))
                     session))))
               session))))
(add-hook 'dap-terminated-hook (lambda (_s) (setq result 'terminated) (say "terminated")))
(find-file src)
(goto-char (point-min))
(forward-line (1- bp-line))
(dap-breakpoint-add)
(dap-debug (list :type "tavrin" :request "launch" :name "DapApp" :program app :args ["values"]))
(let ((deadline (+ (float-time) 90)))
  (while (and (not result) (< (float-time) deadline))
    (accept-process-output nil 0.1)))
(say "result: %s" result)
(kill-emacs (if (eq result 'terminated) 0 1))
