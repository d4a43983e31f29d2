# bash completion for plovik-find: its options, the archive kinds after
# --archives, the colour choices after --color=, the streams after --errors,
# the rules after --member-case and directories after --drive L=.

# The options, as --help lists them.
_plovik_find_options="-d --drive= -a --archives= -o --only --limit= -0 --print0 --host-paths
    --raw-names --member-case= --errors= --color --color= -h --help -V --version"

_plovik_find() {
    # The line up to the cursor split at blanks only: bash's own words are
    # split at "=" too. Readline replaces only what follows the last "=", so
    # every answer below is for that part.
    local line="${COMP_LINE:0:COMP_POINT}"
    local -a words
    read -r -a words <<<"$line"
    if [[ -z "$line" || "$line" == *[[:space:]] ]]; then
        words+=("")
    fi
    local word="${words[${#words[@]} - 1]}" prev="" joined=0
    if ((${#words[@]} > 1)); then
        prev="${words[${#words[@]} - 2]}"
    fi
    # Option and value in one word: --drive=C=DIR, --archives=ZIP.
    if [[ "$word" == --*=* ]]; then
        prev="${word%%=*}"
        word="${word#*=}"
        joined=1
    fi
    COMPREPLY=()

    case "$prev" in
    -d | --drive)
        if [[ "$word" == [A-Za-z]=* ]]; then
            local IFS=$'\n'
            COMPREPLY=($(compgen -d -- "${word#?=}"))
            compopt -o filenames 2>/dev/null
        else
            COMPREPLY=($(compgen -W "$(printf '%s= ' {A..Z})" -- "${word^^}"))
            compopt -o nospace 2>/dev/null
        fi
        return 0
        ;;
    -a | --archives)
        # A comma list: its last kind is completed, the others kept.
        local head="" last="$word" kind
        if [[ "$word" == *,* ]]; then
            head="${word%,*},"
            last="${word##*,}"
        fi
        for kind in ZIP LZH ARC PAK 7Z RAR CAB ISO TAR; do
            if [[ "$kind" == "${last^^}"* && ",${head^^}" != *",$kind,"* ]]; then
                COMPREPLY+=("$head$kind")
            fi
        done
        compopt -o nospace 2>/dev/null
        return 0
        ;;
    --limit)
        return 0
        ;;
    --errors)
        COMPREPLY=($(compgen -W "stderr stdout" -- "$word"))
        return 0
        ;;
    --member-case)
        COMPREPLY=($(compgen -W "insensitive exact" -- "$word"))
        return 0
        ;;
    --color)
        if ((joined)); then
            COMPREPLY=($(compgen -W "auto always never" -- "$word"))
            return 0
        fi
        ;;
    esac

    if [[ "$word" == -* ]]; then
        COMPREPLY=($(compgen -W "$_plovik_find_options" -- "$word"))
        if ((${#COMPREPLY[@]} == 1)) && [[ "${COMPREPLY[0]}" == *= ]]; then
            compopt -o nospace 2>/dev/null
        fi
    fi
    # The pattern: nothing to offer.
    return 0
}

complete -F _plovik_find plovik-find
