<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="ko_KR">
<context>
    <name>TLevelMeterView</name>
    <message>
        <source>Recorded</source>
        <translation>녹음됨</translation>
    </message>
    <message>
        <source>silent</source>
        <translation>무음</translation>
    </message>
    <message>
        <source>Sound level, peak / RMS (dBFS)</source>
        <translation>소리 크기, 최고 / RMS (dBFS)</translation>
    </message>
</context>
<context>
    <name>TRecorderControls</name>
    <message>
        <source>start in </source>
        <translation>시작 대기 </translation>
    </message>
    <message>
        <source> s</source>
        <translation> 초</translation>
    </message>
    <message>
        <source>Start in: a countdown before the recording starts</source>
        <translation>시작 대기: 녹화를 시작하기 전의 카운트다운</translation>
    </message>
    <message>
        <source>stop after </source>
        <translation>정지 시간 </translation>
    </message>
    <message>
        <source>stop: never</source>
        <translation>정지: 안 함</translation>
    </message>
    <message>
        <source>Stop after: seconds of recorded time</source>
        <translation>정지 시간: 녹화된 시간(초)</translation>
    </message>
    <message>
        <source>Start</source>
        <translation>시작</translation>
    </message>
    <message>
        <source>Start (%1)</source>
        <translation>시작 (%1)</translation>
    </message>
    <message>
        <source>Input</source>
        <translation>입력</translation>
    </message>
    <message>
        <source>System sound</source>
        <translation>시스템 소리</translation>
    </message>
    <message>
        <source>Vistrel: recording saved</source>
        <translation>Vistrel: 녹화 저장됨</translation>
    </message>
    <message>
        <source>Nothing was saved.</source>
        <translation>저장된 것이 없습니다.</translation>
    </message>
    <message>
        <source>no sound has come in for more than %1 s.</source>
        <translation>%1초 넘게 소리가 들어오지 않았습니다.</translation>
    </message>
    <message>
        <source>Recorded</source>
        <translation>녹음됨</translation>
    </message>
    <message>
        <source>Mix</source>
        <translation>믹스</translation>
    </message>
    <message>
        <source>Settings…</source>
        <translation>설정…</translation>
    </message>
</context>
<context>
    <name>TRecordingStatus</name>
    <message>
        <source>silent</source>
        <translation>무음</translation>
    </message>
    <message>
        <source>PAUSED</source>
        <translation>일시 정지</translation>
    </message>
    <message>
        <source>REC</source>
        <translation>녹화</translation>
    </message>
    <message>
        <source>%1 %2 · %3 · %4 frames (%5 repeated) · sound %6</source>
        <translation>%1 %2 · %3 · 프레임 %4개 (반복 %5) · 소리 %6</translation>
    </message>
    <message>
        <source>Paused</source>
        <translation>일시 정지</translation>
    </message>
    <message>
        <source>Recording</source>
        <translation>녹화 중</translation>
    </message>
    <message>
        <source>paused</source>
        <translation>일시 정지</translation>
    </message>
</context>
<context>
    <name>TSavedNotice</name>
    <message>
        <source>Saved %1 · %2 · %3</source>
        <translation>저장됨 %1 · %2 · %3</translation>
    </message>
    <message>
        <source>Saved %1 · %2 · %3 · &lt;a href=&quot;%4&quot;&gt;Open folder&lt;/a&gt;</source>
        <translation>저장됨 %1 · %2 · %3 · &lt;a href=&quot;%4&quot;&gt;폴더 열기&lt;/a&gt;</translation>
    </message>
    <message>
        <source>&lt;a href=&quot;%1&quot;&gt;Open folder&lt;/a&gt;</source>
        <translation>&lt;a href=&quot;%1&quot;&gt;폴더 열기&lt;/a&gt;</translation>
    </message>
</context>
<context>
    <name>TSettingsDialog</name>
    <message>
        <source>Vistrel settings</source>
        <translation>Vistrel 설정</translation>
    </message>
    <message>
        <source>Start / stop hotkey:</source>
        <translation>시작 / 정지 단축키:</translation>
    </message>
    <message>
        <source>Pause / resume hotkey:</source>
        <translation>일시 정지 / 계속 단축키:</translation>
    </message>
    <message>
        <source>Hide the window while recording</source>
        <translation>녹화 중에는 창 숨기기</translation>
    </message>
    <message>
        <source>Outline the recorded area on the screen</source>
        <translation>화면에 녹화 영역 테두리 표시</translation>
    </message>
    <message>
        <source>Browse…</source>
        <translation>찾아보기…</translation>
    </message>
    <message>
        <source>Default folder:</source>
        <translation>기본 폴더:</translation>
    </message>
    <message>
        <source>Default folder</source>
        <translation>기본 폴더</translation>
    </message>
</context>
<context>
    <name>TTrayIcon</name>
    <message>
        <source>Start</source>
        <translation>시작</translation>
    </message>
    <message>
        <source>Stop</source>
        <translation>정지</translation>
    </message>
    <message>
        <source>Pause</source>
        <translation>일시 정지</translation>
    </message>
    <message>
        <source>Show window</source>
        <translation>창 보이기</translation>
    </message>
    <message>
        <source>Hide the window while recording</source>
        <translation>녹화 중에는 창 숨기기</translation>
    </message>
    <message>
        <source>Quit</source>
        <translation>끝내기</translation>
    </message>
    <message>
        <source>Resume</source>
        <translation>계속</translation>
    </message>
</context>
<context>
    <name>TfmMain</name>
    <message>
        <source>Start</source>
        <translation>시작</translation>
    </message>
    <message>
        <source>Stop</source>
        <translation>정지</translation>
    </message>
    <message>
        <source>Pause</source>
        <translation>일시 정지</translation>
    </message>
    <message>
        <source>What to record</source>
        <translation>녹화할 대상</translation>
    </message>
    <message>
        <source> fps</source>
        <translation> fps</translation>
    </message>
    <message>
        <source>Frames per second</source>
        <translation>초당 프레임</translation>
    </message>
    <message>
        <source>Sound input</source>
        <translation>소리 입력</translation>
    </message>
    <message>
        <source>Where the recording goes</source>
        <translation>녹화 파일을 둘 곳</translation>
    </message>
    <message>
        <source>Defaults</source>
        <translation>기본값</translation>
    </message>
    <message>
        <source>%1 x %2 at the top-left of monitor 0, %3 fps, the default input, %4</source>
        <translation>모니터 0의 왼쪽 위 %1 x %2, %3 fps, 기본 입력, %4</translation>
    </message>
    <message>
        <source>Record into the folder</source>
        <translation>녹화할 폴더</translation>
    </message>
    <message>
        <source>Record into the file</source>
        <translation>녹화할 파일</translation>
    </message>
    <message>
        <source>The file&apos;s format</source>
        <translation>파일 형식</translation>
    </message>
    <message>
        <source>Video quality</source>
        <translation>영상 품질</translation>
    </message>
    <message>
        <source>%1 files (*%2)</source>
        <translation>%1 파일 (*%2)</translation>
    </message>
    <message>
        <source>AVI (H.264 + MP3): the plain recording&apos;s format</source>
        <translation>AVI (H.264 + MP3): 기본 녹화 형식</translation>
    </message>
    <message>
        <source>MP4 (H.264 + AAC): plays in web browsers</source>
        <translation>MP4 (H.264 + AAC): 웹 브라우저에서 재생됨</translation>
    </message>
    <message>
        <source>MKV (Matroska, H.264 + AAC)</source>
        <translation>MKV (Matroska, H.264 + AAC)</translation>
    </message>
    <message>
        <source>The file&apos;s format: %1</source>
        <translation>파일 형식: %1</translation>
    </message>
    <message>
        <source>Bit rate</source>
        <translation>비트레이트</translation>
    </message>
    <message>
        <source>Low quality</source>
        <translation>낮은 품질</translation>
    </message>
    <message>
        <source>Medium quality</source>
        <translation>중간 품질</translation>
    </message>
    <message>
        <source>High quality</source>
        <translation>높은 품질</translation>
    </message>
    <message>
        <source>Near-lossless</source>
        <translation>무손실에 가까움</translation>
    </message>
    <message>
        <source>Quality %1</source>
        <translation>품질 %1</translation>
    </message>
    <message>
        <source>Video quality: a mean bit rate</source>
        <translation>영상 품질: 평균 비트레이트</translation>
    </message>
    <message>
        <source>Video quality: constant (x264 CRF %1), the bit rate its ceiling</source>
        <translation>영상 품질: 일정 품질 (x264 CRF %1), 비트레이트는 상한</translation>
    </message>
    <message>
        <source>Area %1 x %2</source>
        <translation>영역 %1 x %2</translation>
    </message>
    <message>
        <source>Monitor %1 (%2 x %3)</source>
        <translation>모니터 %1 (%2 x %3)</translation>
    </message>
    <message>
        <source>Window (gone)</source>
        <translation>창 (없어짐)</translation>
    </message>
    <message>
        <source>Window: %1</source>
        <translation>창: %1</translation>
    </message>
    <message>
        <source>Region %1 x %2 at %3, %4</source>
        <translation>구역 %1 x %2 (%3, %4)</translation>
    </message>
    <message>
        <source>Window…</source>
        <translation>창…</translation>
    </message>
    <message>
        <source>Region…</source>
        <translation>구역…</translation>
    </message>
    <message>
        <source>What to record: %1</source>
        <translation>녹화할 대상: %1</translation>
    </message>
    <message>
        <source>Default input</source>
        <translation>기본 입력</translation>
    </message>
    <message>
        <source>No sound</source>
        <translation>소리 없음</translation>
    </message>
    <message>
        <source>Input + system sound</source>
        <translation>입력 + 시스템 소리</translation>
    </message>
    <message>
        <source>Sound input: %1</source>
        <translation>소리 입력: %1</translation>
    </message>
    <message>
        <source>File…</source>
        <translation>파일…</translation>
    </message>
    <message>
        <source>Folder…</source>
        <translation>폴더…</translation>
    </message>
    <message>
        <source>Next: </source>
        <translation>다음: </translation>
    </message>
    <message>
        <source>the window %1is no longer on the screen: the area %2 x %3 is recorded instead.</source>
        <translation>창 %1이(가) 화면에 더 이상 없습니다: 대신 영역 %2 x %3을(를) 녹화합니다.</translation>
    </message>
    <message>
        <source>Resume</source>
        <translation>계속</translation>
    </message>
</context>
</TS>
