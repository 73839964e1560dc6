# Bash completion for zqupdate, zqinventory and zqsim.
#
# Installed once and linked under each command's name, so that bash-completion
# loads it on demand for any of the three. It uses bash builtins only and
# works with or without the bash-completion package.

# Long options that take their argument after "=" end in "=".
_zqutils_zqupdate_options='-h --help -V --version -M --manifest --list -i --adapter=
--write --force --backup -y --yes --image= --ipxe-image= --restore-bootrom
--full-erase -v --verbose -s --silent --output-file= --ulvo --json
--mc --bootrom --uefirom --phy --fpga --fpgadiag --fc --cpld --mum --bundle
--fake-v1 --fake-v9'
_zqutils_zqinventory_options='-h --help -V --version --ulvo --json --output-file='
_zqutils_zqsim_options='--host --template --events --stats --record --stop-after --power-loss --changes --replay --kernel-link --show --capture --capture-flash --anonymise --templates --make-image -h --help'

# Sets COMPREPLY to the words of $2 (one per line or blank-separated) that
# start with $1; an option that wants "=" and its value gets no space after it.
_zqutils_reply_words() {
    local IFS=$' \t\n'
    COMPREPLY=($(compgen -W "$2" -- "$1"))
    if [[ ${#COMPREPLY[@]} -eq 1 && ${COMPREPLY[0]} == *= ]]; then
        compopt -o nospace 2>/dev/null
    fi
}

_zqutils_reply_files() {
    local IFS=$'\n'
    compopt -o filenames 2>/dev/null
    COMPREPLY=($(compgen -f -- "$1"))
}

_zqutils_reply_dirs() {
    local IFS=$'\n'
    compopt -o filenames 2>/dev/null
    COMPREPLY=($(compgen -d -- "$1"))
}

# The host's network interfaces, and the PCI addresses of the functions the
# adapter driver drives (a port may be named by either).
_zqutils_host_interfaces() {
    local dir
    for dir in /sys/class/net/* /sys/bus/pci/drivers/zqc/*:*:*.*; do
        [[ -e $dir ]] && printf '%s\n' "${dir##*/}"
    done
}

# The interfaces of a simulated host: its adapter ports, by name and by PCI
# address, and other interfaces.
# A host directory that holds no host yet is described from its template in a
# scratch directory, so that completing never creates it.
# Arguments: the zqsim command, the host directory, the template name.
_zqutils_sim_interfaces() {
    local zqsim=$1 host=$2 template=$3 scratch=""
    if [[ ! -e $host/host.json ]]; then
        scratch=$(mktemp -d 2>/dev/null) || return
        host=$scratch/host
    fi
    "$zqsim" --host "$host" ${template:+--template "$template"} --show 2>/dev/null |
        while read -r kind name address _; do
            case $kind in
            port) printf '%s\n' "$name" "$address" ;;
            interface) printf '%s\n' "${name%:}" ;;
            esac
        done
    [[ -n $scratch ]] && rm -rf -- "$scratch"
}

# Splits the word being completed into the option it belongs to and the part
# of the value typed so far, whether or not "=" breaks words: sets
# _zqutils_opt (empty when the word is not an option's value) and _zqutils_cur.
# Bash breaks words at ":" too, so a PCI address comes in pieces: they are
# joined back, and _zqutils_colon keeps the part up to its last ":", which
# bash leaves in place and the replies must leave out.
_zqutils_split() {
    local i=$COMP_CWORD cur=${COMP_WORDS[COMP_CWORD]} prev=""
    while ((i > 1)) && [[ ${COMP_WORDS[i]} == ":" || ${COMP_WORDS[i - 1]} == ":" ]]; do
        cur=${COMP_WORDS[i - 1]}$cur
        ((i--))
    done
    _zqutils_colon=""
    [[ $cur == *:* ]] && _zqutils_colon=${cur%:*}:
    ((i > 0)) && prev=${COMP_WORDS[i - 1]}
    _zqutils_opt="" _zqutils_cur=$cur
    if [[ $cur == "=" && $prev == --* ]]; then
        _zqutils_opt=$prev _zqutils_cur=""
    elif [[ $prev == "=" ]] && ((i > 1)); then
        _zqutils_opt=${COMP_WORDS[i - 2]}
    elif [[ $cur == --*=* ]]; then
        # "=" does not break words here: the reply must carry the option.
        _zqutils_opt=${cur%%=*} _zqutils_cur=${cur#*=}
        _zqutils_prefix="$_zqutils_opt="
        _zqutils_colon=""
    else
        _zqutils_opt=$prev
    fi
}

# Completes one of the two tools; $1 is the tool, $2 the command that lists
# interfaces for -i.
_zqutils_tool() {
    local tool=$1 interfaces=$2
    local _zqutils_opt _zqutils_cur _zqutils_prefix="" _zqutils_colon
    _zqutils_split
    local opt=$_zqutils_opt cur=$_zqutils_cur
    case $tool:$opt in
    zqupdate:-i | zqupdate:--adapter)
        _zqutils_reply_words "$cur" "$($interfaces)"
        [[ -n $_zqutils_colon ]] && COMPREPLY=("${COMPREPLY[@]#"$_zqutils_colon"}")
        ;;
    zqupdate:--image | zqupdate:--ipxe-image | *:--output-file)
        _zqutils_reply_files "$cur"
        ;;
    *)
        if [[ $cur == -* ]]; then
            local options=_zqutils_${tool}_options
            _zqutils_reply_words "$cur" "${!options}"
        else
            COMPREPLY=()
        fi
        return
        ;;
    esac
    if [[ -n $_zqutils_prefix ]]; then
        COMPREPLY=("${COMPREPLY[@]/#/$_zqutils_prefix}")
    fi
}

_zqupdate() { _zqutils_tool zqupdate _zqutils_host_interfaces; }
_zqinventory() { _zqutils_tool zqinventory _zqutils_host_interfaces; }

_zqsim() {
    local zqsim=${COMP_WORDS[0]} host=zqsim-host template="" i=1 word
    # zqsim's own options come before TOOL; each of --host, --template,
    # --events, --stats, --record, --stop-after, --changes, --replay and
    # --capture takes the next word (or its "=" part) as its value.
    while ((i < COMP_CWORD)); do
        word=${COMP_WORDS[i]}
        case $word in
        --host | --template | --events | --stats | --record | --stop-after | --changes | --replay | --capture)
            local value=${COMP_WORDS[i + 1]}
            if [[ $value == "=" ]]; then
                value=${COMP_WORDS[i + 2]}
                ((i++))
            fi
            [[ $word == --host ]] && host=$value
            [[ $word == --template ]] && template=$value
            ((i += 2))
            ;;
        --host=*) host=${word#*=}; ((i++)) ;;
        --template=*) template=${word#*=}; ((i++)) ;;
        --make-image) COMPREPLY=(); [[ $((COMP_CWORD - i)) -eq 1 ]] && _zqutils_reply_files "${COMP_WORDS[COMP_CWORD]}"; return ;;
        -*) ((i++)) ;;
        zqupdate | zqinventory)
            # The rest of the line is the tool's: complete it as the tool's
            # own, with the simulated host's interfaces.
            local COMP_WORDS=("${COMP_WORDS[@]:i}")
            local COMP_CWORD=$((COMP_CWORD - i))
            _zqutils_sim_host=("$zqsim" "$host" "$template")
            _zqutils_tool "$word" _zqutils_sim_host_interfaces
            return
            ;;
        *) COMPREPLY=(); return ;;
        esac
    done
    local _zqutils_opt _zqutils_cur _zqutils_prefix="" _zqutils_colon
    _zqutils_split
    local cur=$_zqutils_cur
    case $_zqutils_opt in
    --host | --capture) _zqutils_reply_dirs "$cur" ;;
    --events | --stats | --record | --changes | --replay) _zqutils_reply_files "$cur" ;;
    --stop-after) COMPREPLY=() ;;
    --template)
        _zqutils_reply_words "$cur" "$("$zqsim" --templates 2>/dev/null | while read -r name _; do printf '%s\n' "$name"; done)"
        ;;
    *)
        if [[ $cur == -* ]]; then
            _zqutils_reply_words "$cur" "$_zqutils_zqsim_options"
        else
            _zqutils_reply_words "$cur" "zqupdate zqinventory"
        fi
        return
        ;;
    esac
    if [[ -n $_zqutils_prefix ]]; then
        COMPREPLY=("${COMPREPLY[@]/#/$_zqutils_prefix}")
    fi
}

_zqutils_sim_host_interfaces() { _zqutils_sim_interfaces "${_zqutils_sim_host[@]}"; }

complete -F _zqupdate zqupdate
complete -F _zqinventory zqinventory
complete -F _zqsim zqsim
