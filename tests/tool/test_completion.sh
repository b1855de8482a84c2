#!/usr/bin/env bash
# The installed completions as the shells run them: bash calls the function the way readline
# does (COMP_WORDS split at = as COMP_WORDBREAKS has it), zsh completes in a real interactive
# shell on a pseudo-terminal (zpty) with compinit, and each case's candidates are checked.
# Both name every option that velmarik --help-all lists.
# Usage: test_completion.sh BASH_COMPLETION_FILE ZSH_COMPLETION_DIR VELMARIK
set -uo pipefail
bash_file=$1
zsh_dir=$2
tool=$3
failures=0

help_options=$("$tool" --help-all | grep -oE -- '--[a-z][a-z-]+' | sort -u)
[ -n "$help_options" ] || { echo "FAIL $tool --help-all names no option"; failures=$((failures + 1)); }
for option in $help_options; do
    for file in "$bash_file" "$zsh_dir/_velmarik"; do
        if ! grep -qE -- "(^|[^a-z-])$option([^a-z-]|$)" "$file"; then
            echo "FAIL $file does not offer $option"
            failures=$((failures + 1))
        fi
    done
done

# line typed | candidates offered, exactly, in any order ("" for none)
bash_cases=(
    "velmarik D|Dial demo"
    "velmarik dia|Dial"
    "velmarik getser|GetSerialNo"
    "velmarik --js|--json"
    "velmarik --color=|never auto always"
    "velmarik --color=al|always"
    "velmarik --simulate=2 GetP|GetPhoneState"
    "velmarik --audio-device s|sim"
    "velmarik serve --p|--port"
    "velmarik serve --t|--token-file"
    "velmarik help se|serve SetVOIPIO SetTalkRecIO SetLiuyanRecIO SetSerialNo SetDialTone SetAutoAnswer SetFlashTime SetOutcode"
    "velmarik Dial 0 |"
    "velmarik --match |"
    "velmarik list --m|"
    "velmarik monitor --ma|"
    "velmarik --m|--match"
    "velmarik help OnH|OnHoldKey OnHand"
)

bash_candidates() {  # the line typed
    # shellcheck disable=SC1090
    source "$bash_file"
    local line=$1 word
    local -a words=()
    read -ra raw <<<"$line"
    [[ $line == *" " ]] && raw+=("")
    for word in "${raw[@]}"; do
        if [[ $word == *=* ]]; then
            words+=("${word%%=*}" "=")
            [[ -n ${word#*=} ]] && words+=("${word#*=}")
        else
            words+=("$word")
        fi
    done
    COMP_WORDS=("${words[@]}")
    COMP_CWORD=$((${#words[@]} - 1))
    COMPREPLY=()
    _velmarik
    printf '%s\n' "${COMPREPLY[@]}" | sort | tr '\n' ' '
}

for case in "${bash_cases[@]}"; do
    line=${case%%|*}
    expected=$(printf '%s\n' ${case#*|} | sort | tr '\n' ' ')
    got=$(bash_candidates "$line")
    if [[ $got != "$expected" ]]; then
        echo "FAIL bash [$line]: offered [$got], expected [$expected]"
        failures=$((failures + 1))
    else
        echo "ok   bash [$line]: $got"
    fi
done

# line typed | a word that the listing or the completed line must show
zsh_cases=(
    "velmarik D|Dial"
    "velmarik getser|GetSerialNo"
    "velmarik --color=a|--color=always"
    "velmarik serve --allow|--allow-origin"
    "velmarik serve --tok|--token-file"
    "velmarik help Ge|GetPhoneState"
    "velmarik help OnHo|OnHoldKey"
)

if ! command -v zsh >/dev/null; then
    echo "zsh is not installed"
    exit 1
fi
for case in "${zsh_cases[@]}"; do
    line=${case%%|*}
    expected=${case#*|}
    # Two tabs: the first completes what is common, the second lists the candidates.
    # Then Enter (a carriage return, as the line editor reads a terminal in raw mode): the
    # stand-in velmarik prints the line as completed, since the terminal shows a completed word
    # only as cursor movements.
    if timeout 30 zsh -f -c '
        zmodload zsh/zpty
        zpty -b z "zsh -f -i"
        zpty -w z "PS1=\"%% \"; fpath=(${(q)1} \$fpath); autoload -Uz compinit; compinit -u -D; velmarik() { print -r -- \"LINE:\$*\"; }; print RE\"ADY\""
        out=
        while zpty -r -t z chunk || sleep 0.05; do out+=$chunk; [[ $out == *READY* ]] && break; done
        zpty -w -n z "$2"$'"'"'\t\t\r'"'"'
        out=
        # Bounded by the timeout around this shell; a pass reads no longer than the answer takes.
        while true; do
            zpty -r -t z chunk && out+=$chunk || sleep 0.05
            [[ $out == *"$3"* ]] && { zpty -d z; exit 0; }
        done' zsh-test "$zsh_dir" "$line" "$expected"; then
        echo "ok   zsh  [$line]: $expected"
    else
        echo "FAIL zsh  [$line]: $expected not offered"
        failures=$((failures + 1))
    fi
done

exit $((failures > 0))
