// Rules over the engine's report text of one file (the report lines written
// before the rule scan), not over the file's bytes. Every report line reads
//     "Key":" value",
// (four blanks, the quoted key, a colon, the quoted value with its leading
// blank, a comma), so each rule anchors on the quoted key.

// A packer or protector named by the entry-point search. Packing hides the
// code from inspection; it is common in malware and rare in ordinary builds.
// Compilers and installers that the search also names are left out.
rule PackerNamed : Suspect
{
    strings:
        $packer = /"FilePacker":" \[[^\n]*\b(UPX|ASPack|ASProtect|PECompact|Themida|WinLicense|MPRESS|FSG|MEW|Petite|NsPack|Upack|RLPack|Armadillo|Obsidium|EXECryptor|tElock|Enigma|VMProtect|PESpin|kkrunchy|yoda|y0da|ExeStealth|Morphine|ACProtect|eXPressor|nPack|Packman)\b[^\n]*",/ nocase
    condition:
        $packer
}

// A debug-symbol path whose folders or file name speak of building malware.
// Authors seldom strip these paths, and ordinary software has no use for
// such words.
rule PdbPathMalwareBuild : Suspect
{
    strings:
        $pdb = /"PDB Path":" [^"\n]*(stealer|keylog|ransom|rootkit|backdoor|trojan|crypter|botnet|malware|spyware|grabber|payload)[^"\n]*\.pdb",/ nocase
    condition:
        $pdb
}

// A whole file of 7.2 bits per byte or more is compressed or encrypted nearly
// throughout, as packed and encrypted payloads are.
rule HighEntropy : Suspect
{
    strings:
        $entropy = /"Entropy":" (7\.[2-9]|8\.)[0-9]*",/
    condition:
        $entropy
}

// Version information that names a well-known vendor on a file without any
// certificate: these vendors sign what they ship, so an unsigned file that
// claims one of them has likely borrowed the name.
rule VendorClaimUnsigned : Suspect
{
    strings:
        $vendor = /"CompanyName":" (Microsoft|Google|Adobe|Apple|Mozilla|Oracle|Intel|NVIDIA|Cisco|VMware)\b/
        $unsigned = "\"Certificates\":\" None found.\","
    condition:
        $vendor and $unsigned
}

// The standard antivirus test file (the 68-byte EICAR string). Both digests
// must match, since a file with the same MD5 alone can be forged. It exists
// to exercise the alarm path, so it gets the top score.
rule EicarTestFile : Malware
{
    meta:
        cvss = "10.0"
    strings:
        $sha256 = "\"SHA256\":\" 275a021bbfb6489e54d471899f7db9d1663fc695ec2fe2a2c4538aabf651fd0f\","
        $md5 = "\"MD5\":\" 44d88612fea8a8f36de82e1278abb02f\","
    condition:
        $sha256 and $md5
}

// Not a finding about a file: it catches a scan of text that is not an engine
// report (the report's head line missing at its start), a fault of the engine
// rather than of the file. Hidden, so it is counted but never shown as a
// match, and a hidden match stops the reporting of every later match; so it
// stays the last rule. Every ordinary report starts with the head line.
rule NotAReport
{
    meta:
        hiden = "true"
    strings:
        $head = "\"Xk Report\":\"\"\n"
    condition:
        not $head at 0
}
