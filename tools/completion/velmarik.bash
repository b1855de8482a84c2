# bash completion for velmarik: its commands, the automation methods (in any case), the events
# after help, the options, and the values of those that take a few.
_velmarik() {
    local cur=${COMP_WORDS[COMP_CWORD]}
    local prev=
    ((COMP_CWORD > 0)) && prev=${COMP_WORDS[COMP_CWORD - 1]}
    local commands="list monitor run demo serve mqtt contacts calls help"
    local methods="Dial OnHand GetPhoneState Init Flash StopRecord OffHand RingSet SetVOIPIO
        SetTalkRecIO SetLiuyanRecIO SetSerialNo GetSerialNo Mute Hold SetDialTone SetAutoAnswer
        SetFlashTime SetOutcode StartRecordFile ZhuanBo"
    local events="OnIncomingPhone OnPhoneKBDPress OnDeviceDetect OnPhoneStateChange OnPhoneRing
        OnStopLiuyan OnMuteKey OnHoldKey"
    local options="--simulate --simulate= --audio-device --json --verbose -v --linger --match
        --color= --contacts --region --outcode --lookup-url --lookup-field --lookup-timeout
        --lookup-cache --lookup-cafile --lookup-header-file --calls --calls= --calls-keep --calls-credentials
        --ring-gap --help --help-all --version"
    # --match belongs to a single call; every command refuses it.
    local command_options=${options//--match/}
    COMPREPLY=()

    # bash splits --color=auto at the =: the words are --color, = and auto.
    if [[ $cur == = ]]; then
        prev=${COMP_WORDS[COMP_CWORD - 1]}
        cur=
    elif [[ $prev == = ]] && ((COMP_CWORD > 1)); then
        prev=${COMP_WORDS[COMP_CWORD - 2]}
    fi
    case $prev in
        --color)
            mapfile -t COMPREPLY < <(compgen -W "never auto always" -- "$cur")
            return
            ;;
        --audio-device)
            mapfile -t COMPREPLY < <(compgen -W "sim default" -- "$cur")
            return
            ;;
        --simulate)
            [[ ${COMP_WORDS[COMP_CWORD - 1]} == = ]] &&
                mapfile -t COMPREPLY < <(compgen -W "0 1 2 3 4 5 6 7 8" -- "$cur")
            return
            ;;
        --direction)
            mapfile -t COMPREPLY < <(compgen -W "inbound outbound" -- "$cur")
            return
            ;;
        --linger | --match | --port | --allow-origin | --broker | --node | --prefix | --keepalive | \
            --reconnect-max | --queue | --calls-waiting | --region | --outcode | --lookup-url | \
            --lookup-field | --lookup-timeout | --lookup-cache | --line | --calls-keep | \
            --ring-gap | --since | --until | --number | --limit)
            return
            ;;
        --cafile | --cert | --key | --credentials | --token-file | --contacts | --lookup-cafile | \
            --lookup-header-file | --calls | --calls-credentials)
            mapfile -t COMPREPLY < <(compgen -f -- "$cur")
            return
            ;;
    esac

    # The command or method given so far, past the options and their values.
    local i word found=
    for ((i = 1; i < COMP_CWORD; i++)); do
        word=${COMP_WORDS[i]}
        case $word in
            --audio-device | --linger | --match | --port | --allow-origin | --broker | --node | \
                --prefix | --cafile | --cert | --key | --credentials | --token-file | --keepalive | \
                --reconnect-max | --queue | --calls-waiting | --contacts | --region | --outcode | \
                --lookup-url | --lookup-field | --lookup-timeout | --lookup-cache | \
                --lookup-cafile | --lookup-header-file | --calls | --calls-keep | --calls-credentials | --ring-gap | \
                --since | --until | --line | --number | --direction | --limit) ((i++)) ;;
            = | -*) ;;
            *)
                [[ ${COMP_WORDS[i - 1]} == = ]] && continue
                found=$word
                break
                ;;
        esac
    done

    local candidates=
    case $found in
        "")
            if [[ $cur == -* ]]; then
                candidates=$options
            else
                candidates="$commands $methods"
            fi
            ;;
        serve) [[ $cur == -* ]] && candidates="--port --allow-origin --token-file $command_options" ;;
        mqtt)
            [[ $cur == -* ]] && candidates="--broker --node --prefix --allow-calls --cafile --cert
                --key --credentials --keepalive --reconnect-max --queue --calls-waiting
                --ha-discovery --ha-discovery-legacy --ha-remove $command_options"
            ;;
        list | monitor) [[ $cur == -* ]] && candidates=$command_options ;;
        contacts)
            if [[ $cur == -* ]]; then
                candidates="--line $command_options"
            elif ((i == COMP_CWORD - 1)); then
                candidates="lookup list check"
            fi
            ;;
        calls)
            [[ $cur == -* ]] && candidates="--since --until --line --number --missed --direction
                --node --limit --csv --summary $command_options"
            ;;
        run | demo)
            if [[ $cur == -* ]]; then
                candidates=$command_options
            else
                mapfile -t COMPREPLY < <(compgen -f -- "$cur")
                return
            fi
            ;;
        help) ((i == COMP_CWORD - 1)) && candidates="$commands $methods $events" ;;
        *) return ;;  # a method's arguments are the caller's own
    esac
    # Methods match in any case, as the tool takes them.
    local candidate
    for candidate in $candidates; do
        if [[ ${candidate,,} == "${cur,,}"* ]]; then
            COMPREPLY+=("$candidate")
        fi
    done
    [[ ${#COMPREPLY[@]} -eq 1 && ${COMPREPLY[0]} == *= ]] && compopt -o nospace 2>/dev/null
    return 0
}
complete -F _velmarik velmarik
