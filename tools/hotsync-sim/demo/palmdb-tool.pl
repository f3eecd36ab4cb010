#!/usr/bin/perl
# Palm database files through Palm::PDB (Debian's libpalm-perl), an
# independent reader and writer, for the HotSync demonstration:
#   palmdb-tool.pl prc FILE NAME TYPE CREATOR TYPE:ID:DATAFILE...
#       writes a resource database (an application .prc)
#   palmdb-tool.pl stream FILE NAME DATAFILE
#       writes a file-stream database: "DBLK", the length (big-endian) and up
#       to 4096 bytes of the data file per record
#   palmdb-tool.pl show FILE...
#       prints name, type, creator, attribute flags, records and resources
#   palmdb-tool.pl data FILE
#       prints the data of a file-stream database's records (each checked)
#   palmdb-tool.pl resources FILE
#       prints each resource's type, id, length and MD5
use strict;
use warnings;
use Palm::PDB;
use Palm::Raw;
use Digest::MD5 qw(md5_hex);

Palm::PDB::RegisterPRCHandlers("Palm::Raw", [ "", "" ]);

my @flag_bits = (
  [ResDB => 0x0001], [ReadOnly => 0x0002], [AppInfoDirty => 0x0004], [Backup => 0x0008],
  [OKToInstallNewer => 0x0010], [ResetAfterInstall => 0x0020], [CopyPrevention => 0x0040],
  [Stream => 0x0080], [Hidden => 0x0100], [LaunchableData => 0x0200], [Recyclable => 0x0400],
  [Bundle => 0x0800], [Open => 0x8000]);

sub slurp {
  my ($file) = @_;
  open(my $fh, '<:raw', $file) or die "$file: $!\n";
  local $/;
  my $data = <$fh>;
  return defined $data ? $data : '';
}

sub load {
  my ($file) = @_;
  my $pdb = Palm::PDB->new;
  $pdb->Load($file);
  return $pdb;
}

my $cmd = shift @ARGV or die "usage: palmdb-tool.pl prc|stream|show|data|resources ...\n";
if ($cmd eq 'prc') {
  my ($file, $name, $type, $creator, @res) = @ARGV;
  my $pdb = Palm::Raw->new;
  $pdb->{name} = $name;
  $pdb->{type} = $type;
  $pdb->{creator} = $creator;
  $pdb->{attributes}{ResDB} = 1;
  $pdb->{version} = 1;
  for my $r (@res) {
    my ($rtype, $id, $datafile) = split /:/, $r, 3;
    my $res = $pdb->append_Resource;
    $res->{type} = $rtype;
    $res->{id} = $id;
    $res->{data} = slurp($datafile);
  }
  $pdb->Write($file);
} elsif ($cmd eq 'stream') {
  my ($file, $name, $datafile) = @ARGV;
  my $data = slurp($datafile);
  my $pdb = Palm::Raw->new;
  $pdb->{name} = $name;
  $pdb->{type} = 'strm';
  $pdb->{creator} = 'BRVN';
  $pdb->{attributes}{Stream} = 1;
  for (my $at = 0; $at < length $data; $at += 4096) {
    my $piece = substr($data, $at, 4096);
    my $rec = $pdb->append_Record;
    $rec->{data} = 'DBLK' . pack('N', length $piece) . $piece;
  }
  $pdb->Write($file);
} elsif ($cmd eq 'show') {
  for my $file (@ARGV) {
    my $pdb = load($file);
    my $flags = 0;
    for my $b (@flag_bits) { $flags |= $b->[1] if $pdb->{attributes}{$b->[0]}; }
    my $records = $pdb->{records} ? scalar @{$pdb->{records}} : 0;
    my $resources = $pdb->{resources} ? scalar @{$pdb->{resources}} : 0;
    (my $base = $file) =~ s{.*/}{};
    printf "%s: name=%s type=%s creator=%s flags=0x%04x records=%d resources=%d\n",
      $base, $pdb->{name}, $pdb->{type}, $pdb->{creator}, $flags, $records, $resources;
    for my $i (0 .. $records - 1) {
      my $d = $pdb->{records}[$i]{data};
      my ($magic, $len) = unpack('a4 N', $d);
      printf "  record %d: %d bytes, %s %d\n", $i, length $d, $magic, $len;
    }
    for my $r (@{$pdb->{resources} || []}) {
      printf "  resource %s %d: %d bytes\n", $r->{type}, $r->{id}, length $r->{data};
    }
  }
} elsif ($cmd eq 'data') {
  my $pdb = load($ARGV[0]);
  binmode STDOUT;
  for my $rec (@{$pdb->{records}}) {
    my ($magic, $len) = unpack('a4 N', $rec->{data});
    die "record without DBLK\n" unless $magic eq 'DBLK' && $len <= length($rec->{data}) - 8;
    print substr($rec->{data}, 8, $len);
  }
} elsif ($cmd eq 'resources') {
  my $pdb = load($ARGV[0]);
  for my $r (@{$pdb->{resources}}) {
    printf "%s %d %d %s\n", $r->{type}, $r->{id}, length $r->{data}, md5_hex($r->{data});
  }
} else {
  die "palmdb-tool.pl: unknown command $cmd\n";
}
